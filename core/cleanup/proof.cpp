/*
 * Decides whether a file about to be removed is proven to hold the same bytes as the copy that
 * stays, and turns that verdict into the reason a removal is refused. proof_between tries evidence
 * from strongest to weakest: size, then SHA-256 known for both, then SHA-1, then quickXorHash only
 * when trusted. The first kind present on both files decides, and a mismatch there is final.
 * ProofCheck wraps the verdict: no reason when proven, otherwise kNotSameContent or
 * kContentNotChecked.
 */
#include "cleanup/proof.hpp"

#include "content/hashes.hpp"
#include "content/verify.hpp"

namespace dupewise::cleanup {

namespace {

std::optional<std::string> sha1_of(const graph::OneDriveFile& file) {
  if (!file.sha1_hash) return std::nullopt;
  auto hex = content::lower_hex(*file.sha1_hash);
  // A SHA-1 in hex has 40 characters; any other length counts as no hash, so the check falls
  // through to weaker evidence.
  if (hex.size() != 40) return std::nullopt;
  return hex;
}

std::optional<std::string_view> quick_xor_of(const graph::OneDriveFile& file) {
  // The view points into file.hash, so it is valid only while the file lives.
  if (!file.hash || file.hash->size() != 28) return std::nullopt;
  return std::string_view(*file.hash);
}

}  // namespace

Verdict proof_between(const graph::OneDriveFile& removed, const graph::OneDriveFile& kept, index::ContentHashes* store,
                      bool trust_quick_xor) {
  if (removed.size != kept.size) return Verdict::different;
  const auto removed_sha256 = content::known_sha256(removed, store);
  const auto kept_sha256 = content::known_sha256(kept, store);
  if (removed_sha256 && kept_sha256) return *removed_sha256 == *kept_sha256 ? Verdict::proven : Verdict::different;
  const auto removed_sha1 = sha1_of(removed);
  const auto kept_sha1 = sha1_of(kept);
  // SHA-1 is reached only when SHA-256 is missing on at least one side.
  if (removed_sha1 && kept_sha1) return *removed_sha1 == *kept_sha1 ? Verdict::proven : Verdict::different;
  if (trust_quick_xor) {
    const auto a = quick_xor_of(removed);
    const auto b = quick_xor_of(kept);
    if (a && b) return *a == *b ? Verdict::proven : Verdict::different;
  }
  // Reached when no kind is present on both files, for example one with only SHA-256 and the other
  // with only SHA-1.
  return Verdict::unproven;
}

std::optional<std::string> ProofCheck::operator()(const std::string& id, const graph::OneDriveFile* listed,
                                                  const graph::OneDriveFile* kept) const {
  if (listed == nullptr || kept == nullptr) {
    // With records null, an id of no group is never refused here.
    if (records != nullptr && records->left_group(id)) return std::string(kNotSameContent);
    return std::nullopt;
  }
  switch (proof_between(*listed, *kept, store, trust_quick_xor)) {
    case Verdict::proven: return std::nullopt;
    case Verdict::different: return std::string(kNotSameContent);
    case Verdict::unproven: break;
  }
  // An unproven pair fails rather than triggering a download.
  return std::string(kContentNotChecked);
}

}  // namespace dupewise::cleanup
