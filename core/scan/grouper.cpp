/*
 * Sorts scanned files into groups of duplicates, one file at a time. The key is the lower-cased
 * name and the size in a quick scan, or the size and the content hash in a deep scan. keys_ maps a
 * key's 64-bit hash to its first sub-group, colliding_keys_ holds keys whose hash was already
 * taken, and later_sub_groups_ holds further sub-groups a key splits into when stronger hashes
 * contradict. A sub-group stays a single file until a second one joins. join then makes a Group
 * and emits a found event, while later growth is queued and reported by announce_grown. Every kept
 * file goes into store_, and the groups and id sets point into it.
 */
#include "scan/grouper.hpp"

#include <boost/container_hash/hash.hpp>
#include <charconv>
#include <utility>

namespace dupewise::scan {

namespace {

void append_decimal(std::string& out, std::uint64_t value) {
  // Twenty-four bytes hold any 64-bit value, which needs at most 20 digits, so to_chars cannot run
  // out of room here.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

// Groups this large keep a hash set of their ids; smaller ones are searched in order.
constexpr std::size_t kIdSetThreshold = 16;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The hash part of a deep-scan key: a sha1Hash or sha256Hash (40 or 64 hex digits) in lower case,
// anything else (a quickXorHash is base64, where case matters) as it is.
void append_key_hash(std::string& key, std::string_view hash) {
  // Both letter cases count as hex and only A to F are lowered, so 40 digits in upper or lower
  // case give one key.
  bool hex = hash.size() == 40 || hash.size() == 64;
  for (std::size_t i = 0; hex && i < hash.size(); ++i) hex = is_hex_digit(hash[i]);
  if (!hex) {
    key.append(hash);
    return;
  }
  for (char c : hash) key.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
}

enum class Agreement { contradicts, silent, shares };

// How a file's stronger hashes stand to those a sub-group knows: one of a kind present on both
// sides and different contradicts; one present on both sides and equal is shared.
Agreement compare(const StrongHashes& file, const StrongHashes& group) {
  bool shared = false;
  // If the file's sha1 equals the sub-group's and neither side knows a sha256, the result is
  // shares. Had the sha1 values differed, the result would be contradicts, whatever else agrees.
  for (auto [mine, theirs] : {std::pair{&file.sha1, &group.sha1}, std::pair{&file.sha256, &group.sha256}}) {
    if (!*mine || !*theirs) continue;
    if (**mine != **theirs) return Agreement::contradicts;
    shared = true;
  }
  if (file.quick_xor && group.quick_xor) {
    if (*file.quick_xor != *group.quick_xor) return Agreement::contradicts;
    shared = true;
  }
  return shared ? Agreement::shares : Agreement::silent;
}

}  // namespace

Grouper::Grouper(Mode mode, Emit emit, OnMember on_member)
    : mode_(mode), emit_(std::move(emit)), on_member_(std::move(on_member)) {}

// Both overloads build the same key, one from a file being added and one from a file already
// stored, so find_entry can rebuild a stored key to compare.
void Grouper::make_key(const graph::OneDriveFile& file, std::string& key) {
  key.clear();
  if (mode_ == Mode::quick) {
    lower_.append_lower(file.name, key);
    key.push_back('_');
    append_decimal(key, file.size);
  } else {
    append_decimal(key, file.size);
    key.push_back('_');
    // add only reaches this in a deep scan when the file has a hash.
    append_key_hash(key, *file.hash);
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
    // An absent hash gives an empty hash part; add stores no deep-scan file without one.
    append_key_hash(key, store_.hash(index).value_or(std::string_view()));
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
  // When the hash belongs to another key, this key is looked up by its full text among the
  // colliding ones.
  auto colliding = colliding_keys_.find(key);
  return colliding == colliding_keys_.end() ? nullptr : &colliding->second;
}

bool Grouper::seen_in(const KeyEntry& entry, std::string_view id) {
  // A file without an id is never taken for one seen before, so all such files are kept.
  if (id.empty()) return false;
  if (entry.group == kNoGroup) return store_.id(entry.first) == id;
  Group& group = groups_[entry.group];
  if (group.ids) return group.ids->contains(id);
  for (auto index : group.files) {
    if (store_.id(index) == id) return true;
  }
  return false;
}

StrongHashes Grouper::known_hashes(const KeyEntry& entry) const {
  if (entry.group == kNoGroup) {
    StrongHashes known = store_.strong_hashes(entry.first);
    // A deep key already fixes the quickXorHash for every file under it, so comparing it again
    // would add nothing.
    if (mode_ == Mode::deep) known.quick_xor.reset();
    return known;
  }
  // A group knows each kind of hash from the first member that had it, recorded in sha1_from,
  // sha256_from and quick_xor_from.
  const Group& group = groups_[entry.group];
  StrongHashes known;
  if (group.sha1_from != kNoFile) known.sha1 = store_.strong_hashes(group.sha1_from).sha1;
  if (group.sha256_from != kNoFile) known.sha256 = store_.strong_hashes(group.sha256_from).sha256;
  if (mode_ == Mode::quick && group.quick_xor_from != kNoFile) {
    known.quick_xor = store_.strong_hashes(group.quick_xor_from).quick_xor;
  }
  return known;
}

Grouper::KeyEntry* Grouper::choose_sub_group(KeyEntry& first, std::vector<KeyEntry>* later,
                                             const StrongHashes& hashes) {
  // A file with no stronger hash joins the key's first sub-group.
  if (hashes.empty()) return &first;
  KeyEntry* silent = nullptr;
  auto shares = [&](KeyEntry& entry) {
    switch (compare(hashes, known_hashes(entry))) {
      case Agreement::shares: return true;
      case Agreement::silent:
        if (silent == nullptr) silent = &entry;
        return false;
      case Agreement::contradicts: return false;
    }
    return false;
  };
  // A sub-group that shares a hash wins, the first sub-group checked before the later ones.
  // Failing that, the first silent one is chosen; when every one contradicts, the result is null
  // and add starts a new sub-group.
  if (shares(first)) return &first;
  if (later != nullptr) {
    for (auto& entry : *later) {
      if (shares(entry)) return &entry;
    }
  }
  return silent;
}

void Grouper::add(const graph::OneDriveFile& file) {
  // An empty file frees nothing when removed and often marks something (a folder kept on purpose).
  if (file.size == 0) return;
  if (mode_ == Mode::deep && !file.hash) return;
  make_key(file, key_buffer_);
  // The stronger hashes in their compared form and the tags, kept with every file.
  encode_extras(file, strong_buffer_);
  // keys_ keeps only this hash; the key text lives in the group or is rebuilt from the first file.
  const std::uint64_t hash = boost::hash<std::string_view>()(key_buffer_);
  KeyEntry* entry = find_entry(hash, key_buffer_);
  if (entry == nullptr) {
    const auto index = store_.add(file, strong_buffer_);
    auto [it, inserted] = keys_.try_emplace(hash, KeyEntry{index, kNoGroup});
    // The hash is taken by a different key, so this key is kept by its full text.
    if (!inserted) colliding_keys_.emplace(key_buffer_, KeyEntry{index, kNoGroup});
    return;
  }
  std::vector<KeyEntry>* later = nullptr;
  // The map is searched only once some key has split, which spares the string hash otherwise.
  if (!later_sub_groups_.empty()) {
    auto it = later_sub_groups_.find(key_buffer_);
    if (it != later_sub_groups_.end()) later = &it->second;
  }
  // A file whose id already appears in any sub-group of its key is the same file listed again, and
  // it is dropped before it is stored.
  if (seen_in(*entry, file.id)) return;
  if (later != nullptr) {
    for (const auto& other : *later) {
      if (seen_in(other, file.id)) return;
    }
  }

  StrongHashes hashes = decode_strong_hashes(strong_buffer_);
  // A deep scan's key holds the quickXorHash already; a quick scan's does not.
  if (mode_ == Mode::quick && file.hash) hashes.quick_xor = quick_xor_of(std::string_view(*file.hash));
  entry = choose_sub_group(*entry, later, hashes);
  if (entry == nullptr) {
    const auto index = store_.add(file, strong_buffer_);
    // The new sub-group starts as a single file and becomes a group only when another file joins
    // it.
    later_sub_groups_[key_buffer_].push_back(KeyEntry{index, kNoGroup});
    return;
  }
  join(*entry, file, hashes);
}

void Grouper::join(KeyEntry& entry, const graph::OneDriveFile& file, const StrongHashes& hashes) {
  const auto index = store_.add(file, strong_buffer_);
  // The counters grow for every member after a sub-group's first, so a group of three adds two
  // duplicates and twice the file size.
  total_duplicates_ += 1;
  wasted_space_ += file.size;
  if (entry.group == kNoGroup) {
    entry.group = static_cast<std::uint32_t>(groups_.size());
    Group& group = groups_.emplace_back();
    group.key = key_buffer_;
    group.files = {entry.first, index};
    const StrongHashes first = store_.strong_hashes(entry.first);
    // The first file's hashes are preferred; the joining file fills in any kind the first lacks.
    group.sha1_from = first.sha1 ? entry.first : hashes.sha1 ? index : kNoFile;
    group.sha256_from = first.sha256 ? entry.first : hashes.sha256 ? index : kNoFile;
    group.quick_xor_from = mode_ == Mode::deep ? kNoFile
                           : first.quick_xor   ? entry.first
                           : hashes.quick_xor  ? index
                                               : kNoFile;
    if (on_member_) {
      on_member_(entry.group, store_.get(entry.first));
      on_member_(entry.group, store_.get(index));
    }
    // The found event carries exactly the two members; later members are reported through
    // duplicate-updated events.
    emit_group(kDuplicateFound, entry.group, 2);
    return;
  }
  Group& group = groups_[entry.group];
  group.files.push_back(index);
  if (group.sha1_from == kNoFile && hashes.sha1) group.sha1_from = index;
  if (group.sha256_from == kNoFile && hashes.sha256) group.sha256_from = index;
  if (group.quick_xor_from == kNoFile && hashes.quick_xor) group.quick_xor_from = index;
  if (on_member_) on_member_(entry.group, store_.get(index));
  // The id set is built when the group passes 16 files, on its 17th, from every member with an id;
  // after that each new id is added as it joins. Its views point into the store's blocks, which do
  // not move.
  if (!group.ids && group.files.size() > kIdSetThreshold) {
    group.ids = std::make_unique<boost::unordered_flat_map<std::string_view, bool>>();
    for (auto member : group.files) {
      if (!store_.id(member).empty()) group.ids->emplace(store_.id(member), true);
    }
  } else if (group.ids && !file.id.empty()) {
    group.ids->emplace(store_.id(index), true);
  }
  // A group is queued once, however many files join it before the next announce_grown.
  if (!group.grown) {
    group.grown = true;
    grown_.push_back(entry.group);
  }
}

void Grouper::announce_grown() {
  for (auto group : grown_) {
    // Clearing the flag lets the next join queue the group again; each event carries the group's
    // full current membership.
    groups_[group].grown = false;
    emit_group(kDuplicateUpdated, group, groups_[group].files.size());
  }
  grown_.clear();
}

void Grouper::write_group(json::Writer& out, std::uint32_t group, std::size_t files) const {
  // Groups are numbered from 1 when shown, so group 0 is "group-1".
  std::string id = "group-";
  append_decimal(id, std::uint64_t{group} + 1);
  out.begin_object();
  out.key("group_id").string(id);
  out.key("files").begin_array();
  // Only the first `files` members are written; write_groups passes the whole count.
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

std::size_t Grouper::groups_json_size() const {
  constexpr std::size_t kGroupFrame = 64;  // {"group_id":"group-N","files":[],"match_type":"name_size"},
  // Two bytes for the array's brackets, 64 per group for its frame, and each file's json_size plus
  // one for a separating comma.
  std::size_t bytes = 2;
  for (const auto& group : groups_) {
    bytes += kGroupFrame;
    for (const auto file : group.files) bytes += store_.json_size(file) + 1;
  }
  return bytes;
}

void Grouper::for_each_member(const std::function<void(const graph::OneDriveFile&)>& each) const {
  for (const auto& group : groups_) {
    // Each member is handed over as a full copy rebuilt by store_.get.
    for (const auto file : group.files) each(store_.get(file));
  }
}

std::size_t Grouper::bytes_held_beyond_text() const {
  // The sum covers the store's records, the key map by bucket count, each group with its file
  // list's capacity, and each later sub-group list; colliding keys and id sets are not counted.
  std::size_t bytes = store_.record_bytes();
  // The flat map keeps one slot per bucket position plus one byte of metadata.
  bytes += keys_.bucket_count() * (sizeof(std::pair<const std::uint64_t, KeyEntry>) + 1);
  for (const auto& group : groups_) bytes += sizeof(Group) + group.files.capacity() * sizeof(FileStore::Index);
  for (const auto& [key, entries] : later_sub_groups_) {
    bytes += sizeof(std::pair<const std::string, std::vector<KeyEntry>>) + key.capacity() +
             entries.capacity() * sizeof(KeyEntry);
  }
  return bytes;
}

}  // namespace dupewise::scan
