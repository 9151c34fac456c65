/* Loaded with LD_PRELOAD into a program under test: files opened with fopen
 * for writing whose names start with $TARVEL_FULL_DISK_PREFIX share
 * $TARVEL_FULL_DISK_BYTES bytes of disk; a write past them puts what fits on
 * disk and fails with ENOSPC, as a disk that fills up does. Other files are
 * written as usual, so one file of a run can meet a full disk alone. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef FILE* (*fopen_function)(const char*, const char*);

static long long bytes_left = -1; /* -1 until the first limited file */

static int limited_name(const char* path) {
  const char* prefix = getenv("TARVEL_FULL_DISK_PREFIX");
  if (prefix == NULL || *prefix == '\0') return 0;
  const char* slash = strrchr(path, '/');
  const char* name = slash != NULL ? slash + 1 : path;
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

static ssize_t limited_write(void* cookie, const char* buffer, size_t size) {
  const int fd = *(int*)cookie;
  size_t room = (long long)size > bytes_left ? (size_t)bytes_left : size;
  size_t done = 0;
  while (done < room) {
    const ssize_t n = write(fd, buffer + done, room - done);
    if (n < 0) return 0;
    done += (size_t)n;
  }
  bytes_left -= (long long)done;
  if (done < size) errno = ENOSPC;
  return (ssize_t)done; /* short: stdio marks the stream failed */
}

static int limited_seek(void* cookie, off64_t* offset, int whence) {
  const off64_t at = lseek64(*(int*)cookie, *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

static int limited_close(void* cookie) {
  const int result = close(*(int*)cookie);
  free(cookie);
  return result;
}

FILE* fopen(const char* path, const char* mode) {
  static fopen_function next = NULL;
  if (next == NULL) next = (fopen_function)dlsym(RTLD_NEXT, "fopen");
  if (path == NULL || mode == NULL || (mode[0] != 'w' && mode[0] != 'a') || !limited_name(path))
    return next(path, mode);
  if (bytes_left < 0) {
    const char* bytes = getenv("TARVEL_FULL_DISK_BYTES");
    bytes_left = bytes != NULL ? atoll(bytes) : 0;
    if (bytes_left < 0) bytes_left = 0;
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
  const int fd = open(path, flags, 0666);
  if (fd < 0) return NULL;
  int* cookie = malloc(sizeof *cookie);
  if (cookie == NULL) {
    close(fd);
    errno = ENOMEM;
    return NULL;
  }
  *cookie = fd;
  const cookie_io_functions_t io = {NULL, limited_write, limited_seek, limited_close};
  FILE* file = fopencookie(cookie, mode, io);
  if (file == NULL) limited_close(cookie);
  return file;
}
