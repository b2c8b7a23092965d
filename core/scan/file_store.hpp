// Compact storage for every file a scan receives: the strings of all files in large blocks, and a
// fixed-size record per file, so a drive of a million files costs little beyond its text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/records.hpp"
#include "json/writer.hpp"

namespace dupewise::scan {

// A stronger content hash (sha1Hash, sha256Hash) in the form in which it is compared: a value of
// exactly 40 or 64 hex digits as the bytes they spell, any other value as its text with ASCII
// letters lower-cased. Two values that differ only in the case of their letters have the same
// form; two that differ otherwise never do.
struct StrongHash {
  bool text = false;
  std::string_view bytes;
  friend bool operator==(const StrongHash&, const StrongHash&) = default;
};

// The hashes by which files that share a grouping key can still be told apart. `quick_xor` is
// compared as it is written (base64: letter case matters); it is filled from the file's `hash`
// when that is a quickXorHash, not from the encoding below.
struct StrongHashes {
  std::optional<StrongHash> sha1;
  std::optional<StrongHash> sha256;
  std::optional<std::string_view> quick_xor;
  bool empty() const { return !sha1 && !sha256 && !quick_xor; }
};

// A file's eTag and cTag, byte for byte.
struct Tags {
  std::optional<std::string_view> etag;
  std::optional<std::string_view> ctag;
};

// Writes the compared forms of a file's stronger hashes and its tags to `out` (nothing when it has
// none of them), and reads them back; the views point into the encoded text.
void encode_extras(const graph::OneDriveFile& file, std::string& out);
StrongHashes decode_strong_hashes(std::string_view encoded);
Tags decode_tags(std::string_view encoded);

// The quickXorHash in a file's `hash`: absent when `hash` is a sha1Hash or sha256Hash standing in
// (40 or 64 hex digits), which is never the form of a quickXorHash (28 base64 characters).
std::optional<std::string_view> quick_xor_of(const std::optional<std::string_view>& hash);

class FileStore {
 public:
  using Index = std::uint32_t;

  // Keeps the file, with its stronger hashes and tags as `encode_extras` wrote them.
  Index add(const graph::OneDriveFile& file, std::string_view extras = {});
  std::size_t size() const { return count_; }

  std::string_view id(Index i) const { return field(i, kId); }
  std::string_view name(Index i) const { return field(i, kName); }
  std::optional<std::string_view> hash(Index i) const;
  std::uint64_t file_size(Index i) const { return record(i).size; }
  // The stronger hashes, the quickXorHash among them.
  StrongHashes strong_hashes(Index i) const;

  // The file; its stronger hashes, when kept, come back in lower-case hex, its tags as they were.
  graph::OneDriveFile get(Index i) const;
  // The file as an OneDriveFile JSON object.
  void write_json(json::Writer& out, Index i) const;
  // The bytes of text write_json writes for the file, escapes aside.
  std::size_t json_size(Index i) const;

  // Bytes held for the fixed-size records and their bookkeeping; and for the text blocks.
  std::size_t record_bytes() const;
  std::size_t text_bytes() const;

 private:
  enum Field : std::uint8_t { kId, kName, kPath, kLastModified, kMimeType, kDownloadUrl, kHash, kExtras, kFieldCount };
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kRecordsPerChunk = std::size_t{1} << 14;

  struct Record {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    std::uint32_t length[kFieldCount] = {};
    std::uint64_t size = 0;
  };
  static_assert(sizeof(Record) <= 48, "a file's record stays within 48 bytes");

  const Record& record(Index i) const { return chunks_[i / kRecordsPerChunk][i % kRecordsPerChunk]; }
  std::string_view field(Index i, Field f) const;
  char* reserve(std::size_t bytes, std::uint32_t& block, std::uint32_t& offset);

  std::vector<std::unique_ptr<Record[]>> chunks_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> block_sizes_;
  std::size_t used_in_last_ = 0;
  std::size_t count_ = 0;
};

}  // namespace dupewise::scan
