#pragma once
// Standard input of this process reads a text until the guard goes: the
// answers to a Ctrl-C menu.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

class PipedStdin {
 public:
  explicit PipedStdin(const std::string& text) : saved_(dup(STDIN_FILENO)) {
    testsupport::WriteFile("stdin.txt", text);
    int fd = open("stdin.txt", O_RDONLY);
    dup2(fd, STDIN_FILENO);
    close(fd);
    std::clearerr(stdin);
  }
  ~PipedStdin() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    std::clearerr(stdin);
  }
  PipedStdin(const PipedStdin&) = delete;
  PipedStdin& operator=(const PipedStdin&) = delete;

 private:
  int saved_;
};

}  // namespace
