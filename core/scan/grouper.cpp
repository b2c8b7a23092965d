#include "scan/grouper.hpp"

#include <boost/container_hash/hash.hpp>
#include <charconv>

namespace dupewise::scan {

namespace {

void append_decimal(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

// Groups this large keep a hash set of their ids; smaller ones are searched in order.
constexpr std::size_t kIdSetThreshold = 16;

}  // namespace

Grouper::Grouper(Mode mode, Emit emit) : mode_(mode), emit_(std::move(emit)) {}

void Grouper::make_key(const graph::OneDriveFile& file, std::string& key) {
  key.clear();
  if (mode_ == Mode::quick) {
    lower_.append_lower(file.name, key);
    key.push_back('_');
    append_decimal(key, file.size);
  } else {
    append_decimal(key, file.size);
    key.push_back('_');
    key.append(*file.hash);
  }
}

void Grouper::make_key(FileStore::Index index, std::string& key) {
  key.clear();
  if (mode_ == Mode::quick) {
    lower_.append_lower(store_.name(index), key);
    key.push_back('_');
    append_decimal(key, store_.file_size(index));
  } else {
    append_decimal(key, store_.file_size(index));
    key.push_back('_');
    key.append(store_.hash(index).value_or(std::string_view()));
  }
}

Grouper::KeyEntry* Grouper::find_entry(std::uint64_t hash, const std::string& key) {
  auto it = keys_.find(hash);
  if (it == keys_.end()) return nullptr;
  KeyEntry& entry = it->second;
  // Make sure the entry holds this very key, not another one with the same hash.
  if (entry.group != kNoGroup) {
    if (groups_[entry.group].key == key) return &entry;
  } else {
    make_key(entry.first, other_key_buffer_);
    if (other_key_buffer_ == key) return &entry;
  }
  auto colliding = colliding_keys_.find(key);
  return colliding == colliding_keys_.end() ? nullptr : &colliding->second;
}

bool Grouper::seen_in(const KeyEntry& entry, std::string_view id) {
  if (id.empty()) return false;
  if (entry.group == kNoGroup) return store_.id(entry.first) == id;
  Group& group = groups_[entry.group];
  if (group.ids) return group.ids->contains(id);
  for (auto index : group.files) {
    if (store_.id(index) == id) return true;
  }
  return false;
}

void Grouper::add(const graph::OneDriveFile& file) {
  if (mode_ == Mode::deep && !file.hash) return;
  make_key(file, key_buffer_);
  const std::uint64_t hash = boost::hash<std::string_view>()(key_buffer_);
  KeyEntry* entry = find_entry(hash, key_buffer_);
  if (entry == nullptr) {
    const auto index = store_.add(file);
    auto [it, inserted] = keys_.try_emplace(hash, KeyEntry{index, kNoGroup});
    if (!inserted) colliding_keys_.emplace(key_buffer_, KeyEntry{index, kNoGroup});
    return;
  }
  if (seen_in(*entry, file.id)) return;

  const auto index = store_.add(file);
  total_duplicates_ += 1;
  wasted_space_ += file.size;
  if (entry->group == kNoGroup) {
    entry->group = static_cast<std::uint32_t>(groups_.size());
    Group& group = groups_.emplace_back();
    group.key = key_buffer_;
    group.files = {entry->first, index};
    emit_group(kDuplicateFound, entry->group, 2);
    return;
  }
  Group& group = groups_[entry->group];
  group.files.push_back(index);
  if (!group.ids && group.files.size() > kIdSetThreshold) {
    group.ids = std::make_unique<boost::unordered_flat_map<std::string_view, bool>>();
    for (auto member : group.files) {
      if (!store_.id(member).empty()) group.ids->emplace(store_.id(member), true);
    }
  } else if (group.ids && !file.id.empty()) {
    group.ids->emplace(store_.id(index), true);
  }
  if (!group.grown) {
    group.grown = true;
    grown_.push_back(entry->group);
  }
}

void Grouper::announce_grown() {
  for (auto group : grown_) {
    groups_[group].grown = false;
    emit_group(kDuplicateUpdated, group, groups_[group].files.size());
  }
  grown_.clear();
}

void Grouper::write_group(json::Writer& out, std::uint32_t group, std::size_t files) const {
  std::string id = "group-";
  append_decimal(id, std::uint64_t{group} + 1);
  out.begin_object();
  out.key("group_id").string(id);
  out.key("files").begin_array();
  for (std::size_t i = 0; i < files; ++i) store_.write_json(out, groups_[group].files[i]);
  out.end_array();
  out.key("match_type").string(match_type(mode_));
  out.end_object();
}

void Grouper::emit_group(std::string_view event, std::uint32_t group, std::size_t files) {
  json::Writer out;
  write_group(out, group, files);
  emit_(event, out.take());
}

void Grouper::write_groups(json::Writer& out) const {
  out.begin_array();
  for (std::uint32_t g = 0; g < groups_.size(); ++g) write_group(out, g, groups_[g].files.size());
  out.end_array();
}

std::size_t Grouper::bytes_held_beyond_text() const {
  std::size_t bytes = store_.record_bytes();
  // The flat map keeps one slot per bucket position plus one byte of metadata.
  bytes += keys_.bucket_count() * (sizeof(std::pair<const std::uint64_t, KeyEntry>) + 1);
  for (const auto& group : groups_) bytes += sizeof(Group) + group.files.capacity() * sizeof(FileStore::Index);
  return bytes;
}

}  // namespace dupewise::scan
