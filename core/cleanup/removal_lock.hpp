// One removal at a time from each drive, across processes: from the claim of its files to its last
// request, a removal holds an flock on `removal-<drive>.lock` in the application's state folder.
// Two processes that scanned one drive could otherwise each remove a different copy of the same
// pair, each having seen the other copy still there. The removals of one process share the lock
// (the scan's records keep them apart), and a process that ends however it ends lets it go.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/file_lock.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::cleanup {

inline constexpr std::string_view kAnotherRemovalRunning = "Another removal from this drive is running.";
// The event said while a removal waits for another one of its drive, and its message.
inline constexpr std::string_view kRemovalWaiting = "removal-waiting";
inline constexpr std::string_view kWaitingForRemoval = "Waiting for another removal from this drive to finish...";
// How long a removal waits for another one of its drive, in seconds.
inline constexpr int kRemovalLockWaitSeconds = 30;

// A drive's removal lock while it is held; empty when no lock could be kept (no state folder).
class RemovalLock {
 public:
  RemovalLock() = default;
  explicit RemovalLock(std::shared_ptr<runtime::FileLock> held) : held_(std::move(held)) {}
  bool held() const { return held_ != nullptr; }

 private:
  std::shared_ptr<runtime::FileLock> held_;
};

// The lock file of a drive in `folder`: the drive id in lower case, any character outside
// [a-z0-9_-] written as "_".
std::filesystem::path removal_lock_path(const std::filesystem::path& folder, std::string_view drive_id);

// Takes the drive's removal lock: at once when this process holds it already, else as soon as the
// other process lets it go, looking every 100 ms. `on_wait` is told once when it has to wait.
// Fails with kAnotherRemovalRunning after `wait`, with "Removal was cancelled." once `cancelled`
// answers true, or with the reason the lock file cannot be used.
runtime::Task<Result<RemovalLock>> lock_drive_for_removal(std::filesystem::path folder, std::string drive_id,
                                                          std::chrono::milliseconds wait, std::function<void()> on_wait,
                                                          std::function<bool()> cancelled);

}  // namespace dupewise::cleanup
