// Which drive each access token reads, remembered from the drive summary and the scans, so that a
// rescan with the same token goes to the drive's index without asking Graph which drive it is.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace dupewise::graph {

// A drive as /me/drive names it.
struct DriveIdentity {
  std::string id;
  std::string type;
};

// Safe from any thread; keeps the few tokens used last.
class DriveIds {
 public:
  std::optional<DriveIdentity> find(const std::string& token) const;
  void remember(const std::string& token, DriveIdentity drive);

 private:
  static constexpr std::size_t kKept = 8;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::uint64_t, DriveIdentity>> drives_;  // token -> (last use, drive)
  std::uint64_t uses_ = 0;
};

}  // namespace dupewise::graph
