// Content hashes computed from downloaded bytes, remembered in the drive's index database beside
// its items: per item id, the cTag the item had when its bytes were read, its size, the SHA-256 of
// the bytes and the quickXorHash computed from them. A hash counts only while the item's cTag is
// the one it was computed for, so a file edited since is downloaded again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

struct sqlite3;

namespace dupewise::index {

class DriveIndex;

// The table the drive index makes with its schema (created if missing, whatever the version).
extern const char* const kContentHashSchema;

struct ContentHash {
  std::string id;
  std::string ctag;
  std::uint64_t size = 0;
  std::string sha256;     // lower-case hex
  std::string quick_xor;  // base64, as Graph writes a quickXorHash
};

// Thread-safe: every call takes the store's lock.
class ContentHashes {
 public:
  // The store of the drive's index in `folder` (the index is made when there is none; a damaged
  // one is moved aside as DriveIndex::open does).
  static Result<std::unique_ptr<ContentHashes>> open(const std::filesystem::path& folder, const std::string& drive_id);
  ~ContentHashes();
  ContentHashes(const ContentHashes&) = delete;
  ContentHashes& operator=(const ContentHashes&) = delete;

  // The hash of `id` computed while it had `ctag`; none when there is none for that cTag.
  std::optional<ContentHash> find(std::string_view id, std::string_view ctag);
  // Remembers a hash (the one before for the same id is replaced).
  Status put(const ContentHash& hash);
  // Forgets the hash of an id.
  Status forget(const std::string& id);

 private:
  ContentHashes(std::unique_ptr<DriveIndex> index, sqlite3* db);
  std::mutex mutex_;
  std::unique_ptr<DriveIndex> index_;
  sqlite3* db_;
  struct Statements;
  std::unique_ptr<Statements> statements_;
};

}  // namespace dupewise::index
