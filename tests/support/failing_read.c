// Makes read() of one file fail with EIO once its offset reaches a given byte, as a failing disk
// would: a program that must notice a read error is run with LD_PRELOAD naming this library,
// ZARNO_FAIL_READ_FILE the file's absolute path and ZARNO_FAIL_READ_AT the offset.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

ssize_t read(int fd, void* buffer, size_t count) {
  static ssize_t (*realRead)(int, void*, size_t);
  if (realRead == NULL) realRead = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const char* file = getenv("ZARNO_FAIL_READ_FILE");
  const char* at = getenv("ZARNO_FAIL_READ_AT");
  if (file != NULL && at != NULL) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length > 0) {
      target[length] = '\0';
      if (strcmp(target, file) == 0 && lseek(fd, 0, SEEK_CUR) >= atoll(at)) {
        errno = EIO;
        return -1;
      }
    }
  }
  return realRead(fd, buffer, count);
}
