// The removal's proof of content: a file goes only when its content is proven equal to the copy of
// its group that stays. Proof is SHA-256 equal on both (Graph's sha256Hash, or the hash of bytes
// downloaded by the content check and kept for the version listed), else Graph's sha1Hash equal
// on both. Equal quickXorHash proves nothing, unless the user chose to trust it. Nothing is
// downloaded here: a file the check has not proven fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "graph/records.hpp"
#include "index/content_hashes.hpp"
#include "scan/scan_records.hpp"

namespace dupewise::cleanup {

inline constexpr std::string_view kContentNotChecked = "Content not checked.";
inline constexpr std::string_view kNotSameContent = "Not the same content as the copy that stays.";

enum class Verdict { proven, unproven, different };

// `removed` as the scan listed it (its removal carries If-Match with the eTag listed), `kept` as
// the guard read it again just now. `store` may be null (no kept hashes).
Verdict proof_between(const graph::OneDriveFile& removed, const graph::OneDriveFile& kept, index::ContentHashes* store,
                      bool trust_quick_xor);

// The check of one removal: why an id may not go, or none.
struct ProofCheck {
  index::ContentHashes* store = nullptr;
  bool trust_quick_xor = false;
  const scan::ScanRecords* records = nullptr;

  // For an id of a group: `listed` and `kept` as for proof_between. For an id of no group (both
  // null): refused only when a content check took it out of its group.
  std::optional<std::string> operator()(const std::string& id, const graph::OneDriveFile* listed,
                                        const graph::OneDriveFile* kept) const;
};

}  // namespace dupewise::cleanup
