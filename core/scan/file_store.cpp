/*
 * Keeps each scanned file as one fixed-size Record plus its strings packed back to back into large
 * text blocks, and encodes a file's stronger hashes and tags into one extra string stored beside
 * them. add reserves one stretch of block space for all eight fields and records their lengths;
 * field finds a field by summing the lengths before it, so the order of the Field enum is the
 * layout. The extras string is written by encode_extras before add and read back by the decoders.
 * Their views point into the block text, which stays in place because blocks are never moved or
 * freed while the store lives.
 */
#include "scan/file_store.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace dupewise::scan {

namespace {

// The encoding of one stronger hash: a kind byte, then the value. Kinds: absent (nothing follows),
// 20 or 32 (that many bytes follow), text (a 4-byte length and the lower-cased text follow). A tag
// is absent or exact text (a 4-byte length and the text as it was).
constexpr unsigned char kAbsentHash = 0;
// The hex kinds use the byte count itself, 20 or 32, as their kind byte, so no kind value clashes
// with 0, 0xFE or 0xFF.
constexpr unsigned char kTextHash = 0xFF;
constexpr unsigned char kExactText = 0xFE;

// The value of each hex digit; 0xFF for any other character.
constexpr std::array<unsigned char, 256> kHexValue = [] {
  std::array<unsigned char, 256> table{};
  table.fill(0xFF);
  for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<unsigned char>(c);
  for (int c = 0; c < 6; ++c) {
    table['a' + c] = static_cast<unsigned char>(10 + c);
    table['A' + c] = static_cast<unsigned char>(10 + c);
  }
  return table;
}();

unsigned char hex_value(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void encode_one(const std::optional<std::string>& value, std::string& out) {
  if (!value) {
    out.push_back(static_cast<char>(kAbsentHash));
    return;
  }
  const std::string& text = *value;
  if (text.size() == 40 || text.size() == 64) {
    unsigned char bytes[32];
    unsigned char bad = 0;
    // Each pair of digits becomes one byte. A non-hex character has value 0xFF, so OR-ing high and
    // low and keeping the top nibble flags it: a 'g' puts 0xF0 into bad, and the value falls
    // through to the text form.
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const unsigned char high = hex_value(text[i]);
      const unsigned char low = hex_value(text[i + 1]);
      bad |= static_cast<unsigned char>(high | low) & 0xF0;
      bytes[i / 2] = static_cast<unsigned char>((high << 4) | (low & 0xF));
    }
    if (bad == 0) {
      // The kind byte is the byte count: 20 for a sha1Hash, 32 for a sha256Hash.
      out.push_back(static_cast<char>(text.size() / 2));
      out.append(reinterpret_cast<const char*>(bytes), text.size() / 2);
      return;
    }
  }
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("hash text too long");
  out.push_back(static_cast<char>(kTextHash));
  const auto length = static_cast<std::uint32_t>(text.size());
  // The length goes out in the machine's own byte order, which is how decode_one reads it back
  // with memcpy.
  char length_bytes[sizeof length];
  std::memcpy(length_bytes, &length, sizeof length);
  out.append(length_bytes, sizeof length);
  const std::size_t start = out.size();
  out.append(text);
  // Only ASCII letters are lowered, so "AbC" and "abc" encode alike while other bytes stay as they
  // were.
  for (std::size_t i = start; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
}

void encode_exact(const std::optional<std::string>& value, std::string& out) {
  if (!value) {
    out.push_back(static_cast<char>(kAbsentHash));
    return;
  }
  if (value->size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("tag too long");
  // Unlike encode_one, a tag gets no hex packing and no lower-casing, so its case is kept.
  out.push_back(static_cast<char>(kExactText));
  const auto length = static_cast<std::uint32_t>(value->size());
  char length_bytes[sizeof length];
  std::memcpy(length_bytes, &length, sizeof length);
  out.append(length_bytes, sizeof length);
  out.append(*value);
}

// Reads one entry from the front of `in` and moves `in` past it; it expects the layout encode_one
// or encode_exact wrote. Both text kinds come back with `text` set, so a tag read here is a
// StrongHash whose bytes are the exact tag.
std::optional<StrongHash> decode_one(std::string_view& in) {
  const auto kind = static_cast<unsigned char>(in.front());
  in.remove_prefix(1);
  if (kind == kAbsentHash) return std::nullopt;
  StrongHash hash;
  // For the hex kinds the kind byte is itself the length.
  std::size_t length = kind;
  if (kind == kTextHash || kind == kExactText) {
    std::uint32_t text_length = 0;
    std::memcpy(&text_length, in.data(), sizeof text_length);
    in.remove_prefix(sizeof text_length);
    hash.text = true;
    length = text_length;
  }
  hash.bytes = in.substr(0, length);
  in.remove_prefix(length);
  return hash;
}

// Leaves `out` untouched when the hash is absent. A text form is copied as stored, already
// lower-cased; a byte form is spelled out as lower-case hex, so 20 bytes give 40 digits.
void set_text_form(const std::optional<StrongHash>& hash, std::optional<std::string>& out) {
  if (!hash) return;
  if (hash->text) {
    out = std::string(hash->bytes);
    return;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(hash->bytes.size() * 2);
  for (char c : hash->bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  out = std::move(hex);
}

}  // namespace

void encode_extras(const graph::OneDriveFile& file, std::string& out) {
  out.clear();
  // A file with none of the four values gets an empty extras string, which both decoders read as
  // all absent.
  if (!file.sha1_hash && !file.sha256_hash && !file.etag && !file.ctag) return;
  // The order sha1, sha256, etag, ctag is fixed; decode_tags depends on it by skipping the first
  // two entries.
  encode_one(file.sha1_hash, out);
  encode_one(file.sha256_hash, out);
  encode_exact(file.etag, out);
  encode_exact(file.ctag, out);
}

StrongHashes decode_strong_hashes(std::string_view encoded) {
  StrongHashes hashes;
  if (encoded.empty()) return hashes;
  hashes.sha1 = decode_one(encoded);
  hashes.sha256 = decode_one(encoded);
  return hashes;
}

Tags decode_tags(std::string_view encoded) {
  Tags tags;
  if (encoded.empty()) return tags;
  (void)decode_one(encoded);
  (void)decode_one(encoded);
  // The two reads above step past the stronger hashes; the tag views are the exact bytes that were
  // encoded.
  if (auto etag = decode_one(encoded)) tags.etag = etag->bytes;
  if (auto ctag = decode_one(encoded)) tags.ctag = ctag->bytes;
  return tags;
}

std::optional<std::string_view> quick_xor_of(const std::optional<std::string_view>& hash) {
  if (!hash) return std::nullopt;
  // A value of 40 or 64 digits, in either letter case, is taken for a stronger hash; anything
  // else, such as a 28-character base64 value, is returned as the quickXorHash.
  if (hash->size() == 40 || hash->size() == 64) {
    bool hex = true;
    for (char c : *hash) hex = hex && hex_value(c) != 0xFF;
    if (hex) return std::nullopt;
  }
  return hash;
}

char* FileStore::reserve(std::size_t bytes, std::uint32_t& block, std::uint32_t& offset) {
  // A new block is opened when the text does not fit in what is left of the last one, and the rest
  // of that block stays unused. Text longer than 1 MiB gets a block of exactly its own size, so
  // all of one file's text always sits in a single block.
  if (blocks_.empty() || used_in_last_ + bytes > block_sizes_.back()) {
    const std::size_t capacity = std::max(kBlockBytes, bytes);
    // The bytes are left uninitialised; only the reserved stretches are ever read.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity));
    block_sizes_.push_back(capacity);
    used_in_last_ = 0;
  }
  block = static_cast<std::uint32_t>(blocks_.size() - 1);
  offset = static_cast<std::uint32_t>(used_in_last_);
  used_in_last_ += bytes;
  return blocks_.back().get() + offset;
}

FileStore::Index FileStore::add(const graph::OneDriveFile& file, std::string_view extras) {
  // Index is 32 bits, so the count stops one short of its maximum value.
  if (count_ >= std::numeric_limits<Index>::max()) throw std::length_error("too many files in one scan");
  const std::string_view fields[kFieldCount] = {
      file.id,
      file.name,
      file.path,
      file.last_modified,
      file.mime_type,
      file.download_url ? std::string_view(*file.download_url) : std::string_view(),
      file.hash ? std::string_view(*file.hash) : std::string_view(),
      extras};
  std::size_t total = 0;
  for (auto text : fields) total += text.size();

  // Records live in chunks of 16384 that never move, so a Record reference stays valid as files
  // are added. A chunk is opened at each multiple: the file added when count_ is 16384 starts the
  // second chunk.
  if (count_ % kRecordsPerChunk == 0) chunks_.push_back(std::make_unique<Record[]>(kRecordsPerChunk));
  Record& r = chunks_.back()[count_ % kRecordsPerChunk];
  char* out = reserve(total, r.block, r.offset);
  for (int f = 0; f < kFieldCount; ++f) {
    // Empty fields skip the memcpy, since their data pointer may be null.
    if (!fields[f].empty()) std::memcpy(out, fields[f].data(), fields[f].size());
    out += fields[f].size();
    r.length[f] = static_cast<std::uint32_t>(fields[f].size());
  }
  // kAbsent tells an absent optional apart from a present empty string; either way the field takes
  // no bytes.
  if (!file.download_url) r.length[kDownloadUrl] = kAbsent;
  if (!file.hash) r.length[kHash] = kAbsent;
  r.size = file.size;
  return static_cast<Index>(count_++);
}

std::string_view FileStore::field(Index i, Field f) const {
  const Record& r = record(i);
  std::size_t start = r.offset;
  // With an id of 5 bytes and a name of 8, the path starts 13 bytes after the record's offset; an
  // absent field adds nothing.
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
  // Every field is copied out, so the returned file does not depend on the store.
  if (r.length[kDownloadUrl] != kAbsent) file.download_url = std::string(field(i, kDownloadUrl));
  if (r.length[kHash] != kAbsent) file.hash = std::string(field(i, kHash));
  const StrongHashes strong = strong_hashes(i);
  set_text_form(strong.sha1, file.sha1_hash);
  set_text_form(strong.sha256, file.sha256_hash);
  const Tags tags = decode_tags(field(i, kExtras));
  if (tags.etag) file.etag = std::string(*tags.etag);
  if (tags.ctag) file.ctag = std::string(*tags.ctag);
  return file;
}

StrongHashes FileStore::strong_hashes(Index i) const {
  StrongHashes hashes = decode_strong_hashes(field(i, kExtras));
  hashes.quick_xor = quick_xor_of(hash(i));
  return hashes;
}

void FileStore::write_json(json::Writer& out, Index i) const {
  const Record& r = record(i);
  auto optional = [&](Field f) -> json::Writer& {
    return r.length[f] == kAbsent ? out.null() : out.string(field(i, f));
  };
  // The extras are not written; an absent download_url or hash is written as null.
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

std::size_t FileStore::json_size(Index i) const {
  // {"id":"","name":"","size":,"path":"","last_modified":"","mime_type":"","download_url":,"hash":}
  constexpr std::size_t kFrame = 96;
  const Record& r = record(i);
  // Each string adds its length plus 2 for its quotes, and an absent one adds 4 for null. Fields
  // totalling 100 bytes with both optionals present give 96 + 20 + 100 + 14 = 230.
  std::size_t bytes = kFrame + 20;  // the size's digits at most
  for (Field f : {kId, kName, kPath, kLastModified, kMimeType, kDownloadUrl, kHash}) {
    bytes += r.length[f] == kAbsent ? 4 : r.length[f] + 2;
  }
  return bytes;
}

std::size_t FileStore::record_bytes() const {
  // Every chunk counts in full at 16384 records, the last one included even when partly filled;
  // the vectors count by capacity.
  return chunks_.size() * kRecordsPerChunk * sizeof(Record) + chunks_.capacity() * sizeof(chunks_[0]) +
         blocks_.capacity() * sizeof(blocks_[0]) + block_sizes_.capacity() * sizeof(std::size_t);
}

std::size_t FileStore::text_bytes() const {
  std::size_t bytes = 0;
  // Each block counts at its full capacity, unused tail included.
  for (auto size : block_sizes_) bytes += size;
  return bytes;
}

}  // namespace dupewise::scan
