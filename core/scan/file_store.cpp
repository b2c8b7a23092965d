#include "scan/file_store.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace dupewise::scan {

char* FileStore::reserve(std::size_t bytes, std::uint32_t& block, std::uint32_t& offset) {
  if (blocks_.empty() || used_in_last_ + bytes > block_sizes_.back()) {
    const std::size_t capacity = std::max(kBlockBytes, bytes);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity));
    block_sizes_.push_back(capacity);
    used_in_last_ = 0;
  }
  block = static_cast<std::uint32_t>(blocks_.size() - 1);
  offset = static_cast<std::uint32_t>(used_in_last_);
  used_in_last_ += bytes;
  return blocks_.back().get() + offset;
}

FileStore::Index FileStore::add(const graph::OneDriveFile& file) {
  if (count_ >= std::numeric_limits<Index>::max()) throw std::length_error("too many files in one scan");
  const std::string_view fields[kFieldCount] = {
      file.id,
      file.name,
      file.path,
      file.last_modified,
      file.mime_type,
      file.download_url ? std::string_view(*file.download_url) : std::string_view(),
      file.hash ? std::string_view(*file.hash) : std::string_view()};
  std::size_t total = 0;
  for (auto text : fields) total += text.size();

  if (count_ % kRecordsPerChunk == 0) chunks_.push_back(std::make_unique<Record[]>(kRecordsPerChunk));
  Record& r = chunks_.back()[count_ % kRecordsPerChunk];
  char* out = reserve(total, r.block, r.offset);
  for (int f = 0; f < kFieldCount; ++f) {
    if (!fields[f].empty()) std::memcpy(out, fields[f].data(), fields[f].size());
    out += fields[f].size();
    r.length[f] = static_cast<std::uint32_t>(fields[f].size());
  }
  if (!file.download_url) r.length[kDownloadUrl] = kAbsent;
  if (!file.hash) r.length[kHash] = kAbsent;
  r.size = file.size;
  return static_cast<Index>(count_++);
}

std::string_view FileStore::field(Index i, Field f) const {
  const Record& r = record(i);
  std::size_t start = r.offset;
  for (int k = 0; k < f; ++k) start += r.length[k] == kAbsent ? 0 : r.length[k];
  const std::uint32_t length = r.length[f] == kAbsent ? 0 : r.length[f];
  return {blocks_[r.block].get() + start, length};
}

std::optional<std::string_view> FileStore::hash(Index i) const {
  if (record(i).length[kHash] == kAbsent) return std::nullopt;
  return field(i, kHash);
}

graph::OneDriveFile FileStore::get(Index i) const {
  const Record& r = record(i);
  graph::OneDriveFile file;
  file.id = field(i, kId);
  file.name = field(i, kName);
  file.size = r.size;
  file.path = field(i, kPath);
  file.last_modified = field(i, kLastModified);
  file.mime_type = field(i, kMimeType);
  if (r.length[kDownloadUrl] != kAbsent) file.download_url = std::string(field(i, kDownloadUrl));
  if (r.length[kHash] != kAbsent) file.hash = std::string(field(i, kHash));
  return file;
}

void FileStore::write_json(json::Writer& out, Index i) const {
  const Record& r = record(i);
  auto optional = [&](Field f) -> json::Writer& {
    return r.length[f] == kAbsent ? out.null() : out.string(field(i, f));
  };
  out.begin_object();
  out.key("id").string(field(i, kId));
  out.key("name").string(field(i, kName));
  out.key("size").number(r.size);
  out.key("path").string(field(i, kPath));
  out.key("last_modified").string(field(i, kLastModified));
  out.key("mime_type").string(field(i, kMimeType));
  out.key("download_url");
  optional(kDownloadUrl);
  out.key("hash");
  optional(kHash);
  out.end_object();
}

std::size_t FileStore::record_bytes() const {
  return chunks_.size() * kRecordsPerChunk * sizeof(Record) + chunks_.capacity() * sizeof(chunks_[0]) +
         blocks_.capacity() * sizeof(blocks_[0]) + block_sizes_.capacity() * sizeof(std::size_t);
}

std::size_t FileStore::text_bytes() const {
  std::size_t bytes = 0;
  for (auto size : block_sizes_) bytes += size;
  return bytes;
}

}  // namespace dupewise::scan
