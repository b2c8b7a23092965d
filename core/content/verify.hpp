// The content check: for each group of the scan, are the named members the same content? Proof
// is SHA-256 (or, when every member has one, Graph's sha1Hash) equal on both files: Graph's
// sha256Hash, or the SHA-256 of bytes downloaded and found to be the version listed. Files that
// need a download are fetched 4 at a time; hashes kept for an item's cTag are reused, and new ones
// are kept (only for downloads that ended and matched their listing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graph/records.hpp"
#include "graph/request.hpp"
#include "http/client.hpp"
#include "index/content_hashes.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::content {

inline constexpr std::size_t kDownloadsAtOnce = 4;

struct CheckGroup {
  std::string id;
  std::vector<graph::OneDriveFile> members;  // in the group's order
};

// What the check found for one group's named members: the sets of equal content (in the order of
// their first member in the group), and the members whose content could not be proven.
struct CheckedGroup {
  std::string group_id;
  std::vector<std::vector<std::string>> same;
  std::vector<std::string> unproven;
};

struct CheckProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

struct CheckOptions {
  std::function<bool()> cancelled;
  // At most 4 times a second, and once at the end (from any thread).
  std::function<void(const CheckProgress&)> on_progress;
  // Each group as soon as it is settled (from any thread, one at a time).
  std::function<void(const CheckedGroup&)> on_group;
  // Where hashes are looked up and kept; null: none are.
  index::ContentHashes* store = nullptr;
  graph::RetryPolicy retry;
  std::size_t downloads_at_once = kDownloadsAtOnce;
};

struct CheckResult {
  bool cancelled = false;
  std::vector<CheckedGroup> groups;  // in the order given; a cancelled check leaves out groups not settled
};

// The SHA-256 a file's content is known by without a download: a kept hash of its listed version
// (same cTag, size and quickXorHash), else Graph's sha256Hash; lower-case hex.
std::optional<std::string> known_sha256(const graph::OneDriveFile& file, index::ContentHashes* store);

runtime::Task<CheckResult> check_groups(graph::GraphSession& session, http::Client& client,
                                        std::vector<CheckGroup> groups, const std::vector<std::string>& named,
                                        CheckOptions options);

}  // namespace dupewise::content
