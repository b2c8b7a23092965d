/*
 * Decides, for each group, which of its named members hold the same content. check_groups keeps
 * only the named members and gives each a SHA-256 known without downloading (stored or from Graph)
 * and Graph's SHA-1. A group settles at once when no download is needed. Otherwise its members
 * without a SHA-256 are queued, and the group settles when its pending count reaches zero. settle
 * splits members into sets of equal keys, and ProgressTeller reports download progress at most
 * every 250 ms.
 */
#include "content/verify.hpp"

#include <algorithm>
#include <atomic>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "content/download.hpp"
#include "content/hashes.hpp"
#include "runtime/concurrently.hpp"

namespace dupewise::content {

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(250);

struct Member {
  graph::OneDriveFile file;
  std::optional<std::string> sha256;
  std::optional<std::string> sha1;
};

struct GroupState {
  std::string id;
  std::vector<Member> named;
  bool by_sha1 = false;
  std::size_t pending = 0;
  std::optional<CheckedGroup> settled;
};

// Members are bucketed by key in the order of their first appearance. A member without a key is
// unproven. Example: keys a, b, a, none give same [[m1, m3], [m2]] and unproven [m4].
CheckedGroup settle(const GroupState& group) {
  CheckedGroup out{group.id, {}, {}};
  boost::unordered_flat_map<std::string, std::size_t> set_of;
  for (const auto& member : group.named) {
    const auto& key = group.by_sha1 ? member.sha1 : member.sha256;
    if (!key) {
      out.unproven.push_back(member.file.id);
      continue;
    }
    // A new key maps to the index the set is about to get, which is the current out.same.size().
    auto [found, added] = set_of.try_emplace(*key, out.same.size());
    if (added) out.same.emplace_back();
    out.same[found->second].push_back(member.file.id);
  }
  return out;
}

// The progress of the downloads, told at most every kProgressEvery.
class ProgressTeller {
 public:
  ProgressTeller(std::function<void(const CheckProgress&)> tell, CheckProgress totals)
      : tell_(std::move(tell)), totals_(totals) {}

  void bytes(std::int64_t delta) {
    bytes_.fetch_add(delta, std::memory_order_relaxed);
    maybe_tell(false);
  }
  void file_done() {
    files_.fetch_add(1, std::memory_order_relaxed);
    maybe_tell(false);
  }
  // The totals before anything is downloaded.
  void start() { maybe_tell(false); }
  void finish() { maybe_tell(true); }

 private:
  // Runs under the mutex, so reports never overlap. The first call always reports, and later calls
  // report only after kProgressEvery has passed unless always is set.
  void maybe_tell(bool always) {
    if (!tell_) return;
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!always && told_ && now - last_ < kProgressEvery) return;
    told_ = true;
    last_ = now;
    CheckProgress progress = totals_;
    progress.files_done = files_.load(std::memory_order_relaxed);
    const auto bytes = bytes_.load(std::memory_order_relaxed);
    // The byte counter is signed because deltas are signed. A total below zero is reported as 0.
    progress.bytes_done = bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
    tell_(progress);
  }

  std::function<void(const CheckProgress&)> tell_;
  CheckProgress totals_;
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::int64_t> bytes_{0};
  std::mutex mutex_;
  bool told_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

std::optional<std::string> known_sha256(const graph::OneDriveFile& file, index::ContentHashes* store) {
  if (store != nullptr && file.ctag) {
    if (auto kept = store->find(file.id, *file.ctag)) {
      // A listing quickXorHash that is absent, or not 28 characters (the base64 length of 20
      // bytes), does not block the kept hash. Only a well-formed hash that differs does.
      const bool same_quick_xor = !file.hash || file.hash->size() != 28 || *file.hash == kept->quick_xor;
      if (kept->size == file.size && same_quick_xor && !kept->sha256.empty()) return kept->sha256;
    }
  }
  if (file.sha256_hash) {
    auto hex = lower_hex(*file.sha256_hash);
    // lower_hex returns empty for non-hex text, so only 64 hex digits are accepted.
    if (hex.size() == 64) return hex;
  }
  return std::nullopt;
}

runtime::Task<CheckResult> check_groups(graph::GraphSession& session, http::Client& client,
                                        std::vector<CheckGroup> groups, const std::vector<std::string>& named,
                                        CheckOptions options) {
  // Members not named are dropped. A group left with no named members passes both all_of checks
  // and settles with empty sets.
  const boost::unordered_flat_set<std::string> asked(named.begin(), named.end());
  auto cancelled = [&options] { return options.cancelled && options.cancelled(); };
  std::vector<GroupState> states;
  std::vector<std::pair<std::size_t, std::size_t>> downloads;  // (group, named member)
  CheckProgress totals;
  for (auto& group : groups) {
    GroupState state;
    state.id = std::move(group.id);
    for (auto& file : group.members) {
      if (!asked.contains(file.id)) continue;
      Member member{std::move(file), std::nullopt, std::nullopt};
      member.sha256 = known_sha256(member.file, options.store);
      if (member.file.sha1_hash) {
        auto hex = lower_hex(*member.file.sha1_hash);
        if (hex.size() == 40) member.sha1 = std::move(hex);
      }
      state.named.push_back(std::move(member));
    }
    const auto has = [](const std::optional<std::string>& key) { return key.has_value(); };
    const bool all_sha256 =
        std::all_of(state.named.begin(), state.named.end(), [&](const Member& m) { return has(m.sha256); });
    const bool all_sha1 =
        std::all_of(state.named.begin(), state.named.end(), [&](const Member& m) { return has(m.sha1); });
    // All SHA-256 present: compare those, no downloads. Otherwise, all SHA-1 present: compare
    // SHA-1. Otherwise, download each member lacking SHA-256. Example: members with {sha256},
    // {sha1}, {sha1} download only the second and third.
    if (!all_sha256 && all_sha1) {
      state.by_sha1 = true;
    } else if (!all_sha256) {
      for (std::size_t m = 0; m < state.named.size(); ++m) {
        if (state.named[m].sha256) continue;
        // states.size() is the index this state will get when it is pushed below.
        downloads.emplace_back(states.size(), m);
        ++state.pending;
        ++totals.files_total;
        totals.bytes_total += state.named[m].file.size;
      }
    }
    states.push_back(std::move(state));
  }

  // The totals count only the files queued for download.
  ProgressTeller progress(options.on_progress, totals);
  auto settle_and_tell = [&options](GroupState& state) {
    state.settled = settle(state);
    if (options.on_group) options.on_group(*state.settled);
  };
  // Groups needing no download are settled, and reported, before any download starts.
  for (auto& state : states) {
    if (state.pending == 0) settle_and_tell(state);
  }
  progress.start();

  DownloadHooks hooks;
  hooks.cancelled = options.cancelled;
  hooks.on_bytes = [&progress](std::int64_t bytes) { progress.bytes(bytes); };
  hooks.retry = options.retry;
  // The lambdas hold references into states and downloads, which are not resized from here on.
  co_await runtime::for_each_concurrently(
      downloads.size(), options.downloads_at_once, [&](std::size_t i) -> runtime::Task<void> {
        auto& state = states[downloads[i].first];
        auto& member = state.named[downloads[i].second];
        // A download skipped for cancellation is not counted as done, so its group stays pending,
        // unsettled, and left out of the result.
        if (cancelled()) co_return;
        auto hashed = co_await download_and_hash(session, client, member.file, hooks);
        if (cancelled()) co_return;  // nothing half-proven is kept
        // A failed download leaves sha256 empty, so settle lists the member as unproven.
        if (hashed) {
          member.sha256 = hashed->sha256;
          // The store is keyed by id and cTag, so without a cTag nothing is kept.
          if (options.store != nullptr && member.file.ctag) {
            auto kept = options.store->put(
                index::ContentHash{member.file.id, *member.file.ctag, hashed->size, hashed->sha256, hashed->quick_xor});
            (void)kept;  // a hash that cannot be kept is downloaded again next time
          }
        }
        progress.file_done();
        // The group's last download settles it.
        if (--state.pending == 0) settle_and_tell(state);
      });
  // The final report ignores the interval.
  progress.finish();

  CheckResult result;
  result.cancelled = cancelled();
  for (auto& state : states) {
    // Only settled groups are returned, in the order they were given.
    if (state.settled) result.groups.push_back(std::move(*state.settled));
  }
  co_return result;
}

}  // namespace dupewise::content
