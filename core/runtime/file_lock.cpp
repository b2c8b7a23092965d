/*
 * Takes an exclusive flock on a file it opens or creates, either waiting or failing fast, and
 * gives the descriptor to a move-only FileLock whose destructor closes it. Both acquire paths
 * share one opener and one retrying lock call, and close the descriptor themselves when locking
 * fails.
 */
#include "runtime/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace dupewise::runtime {

namespace {

Result<int> open_lock_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps a program this process executes from inheriting the descriptor, and with it
  // the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Could not open " + path.string() + ": " + std::generic_category().message(errno));
  return fd;
}

// flock with `operation`, again after a signal: 0, or the errno.
int lock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return fail(fd.error());
  if (const int error = lock(*fd, LOCK_EX); error != 0) {
    ::close(*fd);
    return fail("Could not lock " + path.string() + ": " + std::generic_category().message(error));
  }
  return FileLock(*fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return fail(fd.error());
  const int error = lock(*fd, LOCK_EX | LOCK_NB);
  if (error == 0) return std::optional<FileLock>(FileLock(*fd));
  ::close(*fd);
  // Someone else holding the lock gives an empty optional, not an error; any other errno is an
  // error.
  if (error == EWOULDBLOCK) return std::optional<FileLock>();
  return fail("Could not lock " + path.string() + ": " + std::generic_category().message(error));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Closing the current descriptor first releases the lock it held before this object takes over
    // the other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases its lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace dupewise::runtime
