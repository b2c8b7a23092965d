/*
 * Downloads one listed file from its current address and hashes the bytes in a body sink as they
 * stream in. download_and_hash reads the address with read_address, then loops over attempts. Each
 * attempt takes a pacer ticket and sends through send_cancellable, which races the transfer
 * against a timer polling the cancel hook. The outcome becomes a resume from the current offset, a
 * start over, a throttle wait, an address re-read, a failure or the end. Each path leaving an
 * attempt reports the ticket back to the pacer.
 */
#include "content/download.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "content/hashes.hpp"
#include "runtime/settings.hpp"

namespace dupewise::content {

namespace {

constexpr auto kCancelPoll = std::chrono::milliseconds(50);
// Attempts in a row that bring no new byte before a download gives up.
constexpr int kMaxFruitlessAttempts = 4;
// Attempts of one download in all (resumes, address reads, throttled answers).
constexpr int kMaxAttempts = 24;

// Completes when `cancelled` answers true (looked at every kCancelPoll), or with an error when the
// operation is cancelled itself.
template <class Token>
auto async_watch_cancel(boost::asio::steady_timer& timer, const std::function<bool()>& cancelled, Token&& token) {
  // Re-entered after each timer wait. The first entry only arms the timer; later entries complete
  // on an error, on a cancellation of the operation itself, or when cancelled() is true, and
  // otherwise arm the timer again.
  return boost::asio::async_compose<Token, void(boost::system::error_code)>(
      [&timer, &cancelled, started = false](auto& self, boost::system::error_code error = {}) mutable {
        if (!error && self.cancelled() != boost::asio::cancellation_type::none) {
          error = boost::asio::error::operation_aborted;
        }
        if (error || (started && cancelled())) {
          self.complete(error);
          return;
        }
        started = true;
        timer.expires_after(kCancelPoll);
        timer.async_wait(std::move(self));
      },
      token, timer);
}

// client.send(), dropped on the wire once `cancelled` answers true.
runtime::Task<Result<http::Response>> send_cancellable(http::Client& client, http::Request request,
                                                       const std::function<bool()>& cancelled) {
  if (!cancelled) co_return co_await client.send(std::move(request));
  // The send and the timer run on one strand, so their handlers never run at the same time.
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  boost::asio::steady_timer timer(strand);
  auto send = client.async_send(std::move(request), boost::asio::bind_executor(strand, boost::asio::deferred));
  auto watch = async_watch_cancel(timer, cancelled, boost::asio::deferred);
  // wait_for_one ends the group when either operation finishes and cancels the other. When the
  // watcher wins, the cancelled send's result is returned as is, so the caller must check the
  // cancel hook again.
  auto [order, response, watch_error] =
      co_await boost::asio::experimental::make_parallel_group(std::move(send), std::move(watch))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  (void)order;
  (void)watch_error;
  co_return std::move(response);
}

bool is_cancelled(const DownloadHooks& hooks) { return hooks.cancelled && hooks.cancelled(); }

// The item as Graph reads it now, checked against its listing; answers its download address.
runtime::Task<Result<std::string>> read_address(graph::GraphSession& session, const graph::OneDriveFile& file) {
  auto answer =
      co_await session.get(session.item_url(file.id), graph::RequestTexts{"Item read failed", "Failed to parse item"});
  if (!answer) co_return fail(answer.error());
  if (answer->status == 404) co_return fail(std::string("The file is gone."));
  if (answer->status < 200 || answer->status > 299) {
    co_return fail("Item read failed: " + http::status_text(answer->status));
  }
  auto item = graph::decode_drive_item(answer->body);
  if (!item) co_return fail("Failed to parse item: " + item.error());
  // The version listed: same size, cTag and quickXorHash (when listed).
  const auto now = graph::make_file(*item);
  // A non-file item, a different size, or a cTag other than a listed one means the scanned version
  // is gone; with no listed cTag only the size is compared.
  if (!item->file || now.size != file.size || (file.ctag && now.ctag != file.ctag)) {
    co_return fail(std::string(kNotAsListed));
  }
  if (item->downloadUrl) co_return std::string(*item->downloadUrl);
  // No address in the item: the Location of /content's redirect, not followed.
  auto redirect = co_await session.send(http::Method::get, session.item_url(file.id, "/content"));
  if (!redirect) co_return fail("Download address not read: " + redirect.error());
  if (redirect->status == 401) co_return fail(std::string(graph::kUnauthorized));
  const auto location = redirect->header("Location");
  // Any status outside 300 to 399, or a redirect without a Location, fails rather than being used
  // as an address.
  if (redirect->status < 300 || redirect->status > 399 || !location) {
    co_return fail("Download address not read: " + http::status_text(redirect->status));
  }
  co_return std::string(*location);
}

}  // namespace

bool allowed_download_address(std::string_view url) { return is_allowed_service_url(url); }

runtime::Task<Result<Hashed>> download_and_hash(graph::GraphSession& session, http::Client& client,
                                                const graph::OneDriveFile& file, const DownloadHooks& hooks) {
  // The listed hash is used only at 28 characters, the base64 length of a 20-byte digest (six
  // 3-byte groups give 24, and the last two bytes give 4 more).
  const auto listed_quick_xor = file.hash && file.hash->size() == 28 ? file.hash : std::nullopt;
  if (!listed_quick_xor) co_return fail(std::string("No quickXorHash to check the bytes against."));
  auto address = co_await read_address(session, file);
  if (!address) co_return fail(address.error());
  if (!allowed_download_address(*address)) co_return fail(std::string("The download address is not https."));

  QuickXorHash quick_xor;
  Sha256 sha256;
  std::uint64_t offset = 0;
  bool address_read_again = false;
  int fruitless = 0;
  int throttled = 0;
  std::uint64_t backoff = 1;
  // Discards all hashed bytes and tells on_bytes to take back the count already reported, e.g.
  // on_bytes(-1000) after 1000 bytes.
  auto start_over = [&] {
    if (offset != 0 && hooks.on_bytes) hooks.on_bytes(-static_cast<std::int64_t>(offset));
    quick_xor = QuickXorHash();
    sha256 = Sha256();
    offset = 0;
  };
  for (int attempt = 1;; ++attempt) {
    if (is_cancelled(hooks)) co_return fail(std::string(kDownloadCancelled));
    if (attempt > kMaxAttempts) co_return fail(std::string("Download failed: too many attempts."));
    auto ticket = co_await session.pacer().acquire();
    if (!ticket) co_return fail(std::string(kDownloadCancelled));
    http::Request request;
    request.url = *address;
    // The offset as the request was made. After 1000 bytes and a drop, the retry sends "Range:
    // bytes=1000-" and expects a 206 whose Content-Range starts with "bytes 1000-".
    const std::uint64_t asked_from = offset;
    if (asked_from != 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(asked_from) + "-");
    // Filled on the client's transfer thread, read here after the transfer ends.
    bool first_piece = true;
    bool too_long = false;
    bool wrong_range = false;
    std::uint64_t taken = 0;
    request.body_sink = [&](const http::Response& head, std::string_view piece) {
      if (first_piece) {
        first_piece = false;
        // Checked once per response, on its first piece. A 200 to a ranged request is the whole
        // file again, so hashing restarts and the piece counts from byte 0.
        if (asked_from != 0 && head.status == 200) {
          start_over();  // the whole file where a range was asked
        } else if (asked_from != 0) {
          const auto range = head.header("Content-Range");
          const std::string expected = "bytes " + std::to_string(asked_from) + "-";
          if (head.status != 206 || !range || !range->starts_with(expected)) {
            wrong_range = true;
            return false;
          }
        }
      }
      if (is_cancelled(hooks)) return false;
      // Bytes past the listed size can never match, so the transfer stops at the first piece that
      // would overflow it.
      if (offset + piece.size() > file.size) {
        too_long = true;
        return false;
      }
      quick_xor.update(piece);
      sha256.update(piece);
      offset += piece.size();
      taken += piece.size();
      if (hooks.on_bytes) hooks.on_bytes(static_cast<std::int64_t>(piece.size()));
      return true;
    };
    auto response = co_await send_cancellable(client, std::move(request), hooks.cancelled);
    if (is_cancelled(hooks)) {
      session.pacer().finished(*ticket);
      co_return fail(std::string(kDownloadCancelled));
    }
    if (too_long) {
      session.pacer().finished(*ticket);
      co_return fail(std::string(kNotAsListed));
    }
    if (wrong_range) {
      session.pacer().finished(*ticket);
      // start_over sets offset to 0, so the next attempt asks for the whole file without a Range.
      start_over();
      if (++fruitless >= kMaxFruitlessAttempts) co_return fail(std::string("The download host sent another range."));
      continue;
    }
    if (!response) {
      // The connection dropped: go on from the bytes taken.
      session.pacer().finished(*ticket);
      // A drop that brought any byte resets the fruitless count, and four drops in a row with no
      // new byte end the download.
      fruitless = taken != 0 ? 0 : fruitless + 1;
      if (fruitless >= kMaxFruitlessAttempts) co_return fail("Download failed: " + response.error());
      continue;
    }
    const long status = response->status;
    if (status == 429 || status == 503) {
      // The wait in seconds is backoff 1, 2, 4, ... per throttled answer, replaced by a parseable
      // Retry-After and then capped at longest_wait_s; backoff doubles either way.
      std::uint64_t wait = backoff;
      if (auto header = response->header("Retry-After")) {
        if (auto seconds = graph::parse_retry_after(*header)) wait = *seconds;
      }
      backoff *= 2;
      wait = std::min(wait, hooks.retry.longest_wait_s);
      session.pacer().throttled(*ticket, hooks.retry.second * static_cast<std::int64_t>(wait), status == 429);
      if (++throttled > hooks.retry.max_retries) co_return fail("Download failed: " + http::status_text(status));
      continue;
    }
    session.pacer().succeeded(*ticket);
    if (status == 401 || status == 403 || status == 404) {
      // The address expired: read once more.
      if (address_read_again) co_return fail("Download failed: " + http::status_text(status));
      address_read_again = true;
      address = co_await read_address(session, file);
      if (!address) co_return fail(address.error());
      if (!allowed_download_address(*address)) co_return fail(std::string("The download address is not https."));
      continue;
    }
    // A 416 means the asked range lies outside the file, so hashing restarts from byte 0 and the
    // attempt counts as fruitless.
    if (status == 416) {
      start_over();
      if (++fruitless >= kMaxFruitlessAttempts) co_return fail("Download failed: " + http::status_text(status));
      continue;
    }
    if (status < 200 || status > 299) co_return fail("Download failed: " + http::status_text(status));
    // A whole answer that ends before the listed size: the host has fewer bytes than listed.
    if (offset < file.size) co_return fail(std::string(kNotAsListed));
    break;
  }
  Hashed hashed{offset, sha256.finish_hex(), quick_xor.base64()};
  // Even a transfer of exactly the listed size fails when its quickXorHash differs from the listed
  // one.
  if (hashed.size != file.size || hashed.quick_xor != *listed_quick_xor) co_return fail(std::string(kNotAsListed));
  co_return hashed;
}

}  // namespace dupewise::content
