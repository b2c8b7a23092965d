// An advisory lock between processes on a file of ours: flock(2), which Linux and macOS both have.
// The lock is the process's until the FileLock goes (or the process ends, however it ends), so a
// crashed holder never leaves it taken. Locks on two descriptors of one file exclude each other
// even within one process.
#pragma once

#include <filesystem>
#include <optional>

#include "runtime/result.hpp"

namespace dupewise::runtime {

class FileLock {
 public:
  // Opens (creating it 0600) the file and waits until the lock is this process's.
  static Result<FileLock> acquire(const std::filesystem::path& path);
  // Opens (creating it 0600) the file and takes the lock if no one holds it; absent when someone does.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace dupewise::runtime
