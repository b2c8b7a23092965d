// Downloads a file's bytes and hashes them as they arrive, with bounded memory and nothing written
// to disk. The address comes from the item as Graph reads it now (its download address, else the
// Location of /content's redirect, never followed by itself): https only, or http to a loopback
// host, and the bearer token is never sent to it. A connection that drops resumes with Range (a
// whole answer where a range was asked starts the hashes over); 429 and 503 wait as the session's
// pacer says; an address refused with 401, 403 or 404 is read again once. The bytes must be the
// version the scan listed: the item's cTag, size and quickXorHash when read must be those listed,
// and the bytes must have that size and quickXorHash.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "graph/request.hpp"
#include "http/client.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::content {

inline constexpr std::string_view kDownloadCancelled = "Download cancelled.";
inline constexpr std::string_view kNotAsListed = "The file changed since the scan, or was served other bytes.";

// What the bytes of a download hashed to.
struct Hashed {
  std::uint64_t size = 0;
  std::string sha256;     // lower-case hex
  std::string quick_xor;  // base64
};

struct DownloadHooks {
  // Polled between pieces and while waiting: true ends the download within a moment.
  std::function<bool()> cancelled;
  // Bytes taken in (negative when a download starts over); called on the client's transfer thread.
  std::function<void(std::int64_t bytes)> on_bytes;
  // The waits of throttled downloads (429, 503 without Retry-After), as the session's retry.
  graph::RetryPolicy retry;
};

// True for https, or http to a loopback host.
bool allowed_download_address(std::string_view url);

// The file's bytes hashed; the failure names why they could not be had or are not the listed ones.
runtime::Task<Result<Hashed>> download_and_hash(graph::GraphSession& session, http::Client& client,
                                                const graph::OneDriveFile& file, const DownloadHooks& hooks);

}  // namespace dupewise::content
