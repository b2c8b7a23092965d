/*
 * Serialises removals from one drive across processes through one lock file per drive, while all
 * removals inside this process share a single lock. try_lock checks a registry of weak pointers
 * keyed by lock path, so a lock already held is reused. The file lock is released when the last
 * RemovalLock holding it is destroyed. lock_drive_for_removal prepares the folder, then polls
 * try_lock on a timer until it gets the lock, is cancelled, reaches its deadline or meets an
 * error.
 */
#include "cleanup/removal_lock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <mutex>
#include <system_error>

#include "cleanup/remove.hpp"

namespace dupewise::cleanup {

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(100);

// The locks this process holds, by lock file: its removals of one drive share one.
std::mutex held_mutex;
// Weak pointers keep the registry from holding a lock alive; an expired entry is overwritten by
// the next acquisition.
boost::unordered_flat_map<std::string, std::weak_ptr<runtime::FileLock>> held_locks;

// The lock when this process holds it already or can take it now; null when another process
// holds it.
Result<std::shared_ptr<runtime::FileLock>> try_lock(const std::filesystem::path& path) {
  // Lookup and acquisition happen under one mutex, so two callers in this process cannot both try
  // to acquire the same path.
  std::lock_guard lock(held_mutex);
  if (auto found = held_locks.find(path.string()); found != held_locks.end()) {
    if (auto shared = found->second.lock()) return shared;
  }
  auto taken = runtime::FileLock::try_acquire(path);
  if (!taken) return fail(taken.error());
  // An empty inner value means another process holds the file; it is answered as a null pointer,
  // not as an error.
  if (!*taken) return std::shared_ptr<runtime::FileLock>();
  auto shared = std::make_shared<runtime::FileLock>(std::move(**taken));
  held_locks[path.string()] = shared;
  return shared;
}

}  // namespace

std::filesystem::path removal_lock_path(const std::filesystem::path& folder, std::string_view drive_id) {
  std::string name = "removal-";
  for (char c : drive_id) {
    // Example: "Ab.C!1" gives "removal-ab_c_1.lock".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    name.push_back(kept ? c : '_');
  }
  name.append(".lock");
  return folder / name;
}

runtime::Task<Result<RemovalLock>> lock_drive_for_removal(std::filesystem::path folder, std::string drive_id,
                                                          std::chrono::milliseconds wait, std::function<void()> on_wait,
                                                          std::function<bool()> cancelled) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) co_return fail("Could not create " + folder.string() + ": " + ec.message());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  const auto path = removal_lock_path(folder, drive_id);
  // With a wait of zero, exactly one attempt is made before failing with kAnotherRemovalRunning.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  bool told = false;
  for (;;) {
    auto lock = try_lock(path);
    if (!lock) co_return fail(lock.error());
    if (*lock) co_return RemovalLock(std::move(*lock));
    // Cancellation is checked only after a failed attempt, so a free lock is taken even when
    // already cancelled.
    if (cancelled && cancelled()) co_return fail(std::string(kRemovalCancelled));
    if (std::chrono::steady_clock::now() >= deadline) co_return fail(std::string(kAnotherRemovalRunning));
    if (!told && on_wait) on_wait();
    told = true;
    timer.expires_after(kLookEvery);
    // The last sleep can overrun the deadline by up to kLookEvery.
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace dupewise::cleanup
