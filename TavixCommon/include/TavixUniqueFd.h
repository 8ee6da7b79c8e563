// Owns a file descriptor and closes it on every path.
#pragma once

#include <unistd.h>

class TavixUniqueFd {
 public:
  explicit TavixUniqueFd(int fd = -1) : m_fd(fd) {}
  ~TavixUniqueFd() { reset(); }
  TavixUniqueFd(const TavixUniqueFd&) = delete;
  TavixUniqueFd& operator=(const TavixUniqueFd&) = delete;

  int get() const { return m_fd; }
  // Takes `fd`, then closes the descriptor held before, if any: a child forked in between
  // inherits no number that the close has freed for reuse.
  void reset(int fd = -1) {
    const int old = m_fd;
    m_fd = fd;
    if (old >= 0) close(old);
  }
  // Gives up the descriptor held (-1 when none) without closing it; the caller owns it.
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};
