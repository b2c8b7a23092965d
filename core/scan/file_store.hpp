// Compact storage for every file a scan receives: the strings of all files in large blocks, and a
// fixed-size record per file, so a drive of a million files costs little beyond its text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/records.hpp"
#include "json/writer.hpp"

namespace dupewise::scan {

class FileStore {
 public:
  using Index = std::uint32_t;

  Index add(const graph::OneDriveFile& file);
  std::size_t size() const { return count_; }

  std::string_view id(Index i) const { return field(i, kId); }
  std::string_view name(Index i) const { return field(i, kName); }
  std::optional<std::string_view> hash(Index i) const;
  std::uint64_t file_size(Index i) const { return record(i).size; }

  graph::OneDriveFile get(Index i) const;
  // The file as an OneDriveFile JSON object.
  void write_json(json::Writer& out, Index i) const;

  // Bytes held for the fixed-size records and their bookkeeping; and for the text blocks.
  std::size_t record_bytes() const;
  std::size_t text_bytes() const;

 private:
  enum Field : std::uint8_t { kId, kName, kPath, kLastModified, kMimeType, kDownloadUrl, kHash, kFieldCount };
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kRecordsPerChunk = std::size_t{1} << 14;

  struct Record {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    std::uint32_t length[kFieldCount] = {};
    std::uint64_t size = 0;
  };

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
