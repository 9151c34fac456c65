/* Loaded with LD_PRELOAD into a program under test: the first rename onto a
 * file whose name starts with $TARVEL_SLOW_RENAME_PREFIX waits
 * $TARVEL_SLOW_RENAME_SECONDS (default 5) before it is done. Files are
 * written whole through a rename, so this holds one process back in its
 * writing while the others go on, as a loaded machine may. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*rename_function)(const char*, const char*);

static int matches_prefix(const char* path) {
  const char* prefix = getenv("TARVEL_SLOW_RENAME_PREFIX");
  if (prefix == NULL || *prefix == '\0') return 0;
  const char* slash = strrchr(path, '/');
  const char* name = slash != NULL ? slash + 1 : path;
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

int rename(const char* from, const char* to) {
  static rename_function next = NULL;
  static int delayed = 0;
  if (next == NULL) next = (rename_function)dlsym(RTLD_NEXT, "rename");
  if (!delayed && to != NULL && matches_prefix(to)) {
    delayed = 1;
    const char* seconds = getenv("TARVEL_SLOW_RENAME_SECONDS");
    sleep(seconds != NULL ? (unsigned)atoi(seconds) : 5U);
  }
  return next(from, to);
}
