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
  // Closes the descriptor held, if any, and takes `fd`.
  void reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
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
