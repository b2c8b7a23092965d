#include "scan/scan_records.hpp"

namespace dupewise::scan {

bool ScanRecords::begin_filling(Filler who) {
  std::lock_guard lock(mutex_);
  if (filler_ != Filler::none) return false;
  filler_ = who;
  return true;
}

void ScanRecords::end_filling() {
  std::lock_guard lock(mutex_);
  filler_ = Filler::none;
}

ScanRecords::Filler ScanRecords::filler() const {
  std::lock_guard lock(mutex_);
  return filler_;
}

void ScanRecords::start() {
  std::lock_guard lock(mutex_);
  groups_ = {};
  group_of_ = {};
  store_ = FileStore();
  removed_.clear();
}

void ScanRecords::add(std::uint32_t group, const graph::OneDriveFile& file) {
  std::lock_guard lock(mutex_);
  if (group >= groups_.size()) groups_.resize(std::size_t{group} + 1);
  std::string extras;
  encode_extras(file, extras);
  FileStore::Index index;
  if (file.download_url) {
    graph::OneDriveFile member = file;
    member.download_url.reset();  // an address that expires; not needed to check the file
    index = store_.add(member, extras);
  } else {
    index = store_.add(file, extras);
  }
  groups_[group].push_back(index);
  if (!file.id.empty()) group_of_.try_emplace(store_.id(index), group);
}

ScanRecords::Claim ScanRecords::claim(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  Claim claim;
  // Which ids of this request are in which group, before anything is claimed, so that the request's
  // own ids are not mistaken for ids held elsewhere.
  boost::unordered_flat_set<std::string> mine;
  for (const auto& id : ids) {
    if (claimed_.contains(id) || removed_.contains(id)) {
      claim.busy.push_back(id);
    } else {
      mine.insert(id);
    }
  }
  boost::unordered_flat_map<std::uint32_t, std::size_t> answered;
  for (const auto& id : ids) {
    if (!mine.contains(id)) continue;
    auto found = group_of_.find(id);
    if (found == group_of_.end() || answered.contains(found->second)) continue;
    answered.emplace(found->second, claim.groups.size());
    Involved involved;
    for (const auto member : groups_[found->second]) involved.members.push_back(store_.get(member));
    for (const auto& member : involved.members) {
      involved.taken_elsewhere.push_back(!mine.contains(member.id) &&
                                         (claimed_.contains(member.id) || removed_.contains(member.id)));
    }
    claim.groups.push_back(std::move(involved));
  }
  for (const auto& id : mine) claimed_.insert(id);
  return claim;
}

void ScanRecords::finish(const std::vector<std::string>& removed, const std::vector<std::string>& not_removed) {
  std::lock_guard lock(mutex_);
  for (const auto& id : removed) {
    claimed_.erase(id);
    removed_.insert(id);
  }
  for (const auto& id : not_removed) claimed_.erase(id);
}

void ScanRecords::restored(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  for (const auto& id : ids) removed_.erase(id);
}

std::size_t ScanRecords::group_count() const {
  std::lock_guard lock(mutex_);
  return groups_.size();
}

}  // namespace dupewise::scan
