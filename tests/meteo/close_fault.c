/* Linked into the meteorological tests in place of the C library's fclose:
 * once armed with a file, the next close of a stream that reads that file
 * closes it and then fails with EIO, as a close on a failing disk or a lost
 * network share does. Every other close passes through. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "close_fault.h"

static char armed[PATH_MAX];

void closefault_fail_next_read_close(const char* path) {
  if (path == NULL || realpath(path, armed) == NULL) armed[0] = '\0';
}

static int reads_armed_file(FILE* stream) {
  if (armed[0] == '\0' || stream == NULL) return 0;
  const int fd = fileno(stream);
  if (fd < 0 || (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return 0;
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = '\0';
  return strcmp(target, armed) == 0;
}

int fclose(FILE* stream) {
  static int (*next)(FILE*) = NULL;
  if (next == NULL) next = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
  const int fail = reads_armed_file(stream);
  const int result = next(stream);
  if (!fail) return result;
  armed[0] = '\0';
  errno = EIO;
  return EOF;
}
