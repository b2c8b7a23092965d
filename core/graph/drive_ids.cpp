/*
 * Maps access tokens to drive identities under one mutex. remember stamps each entry with a rising
 * use count and, once more than kKept entries are held, erases the lowest stamp. find does not
 * restamp, so an entry's age counts from its last remember.
 */
#include "graph/drive_ids.hpp"

namespace dupewise::graph {

std::optional<DriveIdentity> DriveIds::find(const std::string& token) const {
  std::lock_guard lock(mutex_);
  auto found = drives_.find(token);
  if (found == drives_.end()) return std::nullopt;
  return found->second.second;
}

void DriveIds::remember(const std::string& token, DriveIdentity drive) {
  std::lock_guard lock(mutex_);
  drives_.insert_or_assign(token, std::pair{++uses_, std::move(drive)});
  while (drives_.size() > kKept) {
    auto oldest = drives_.begin();
    for (auto it = drives_.begin(); it != drives_.end(); ++it) {
      if (it->second.first < oldest->second.first) oldest = it;
    }
    drives_.erase(oldest);
  }
}

}  // namespace dupewise::graph
