#include "cleanup/item_reads.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <utility>

#include "json/writer.hpp"
#include "runtime/concurrently.hpp"

namespace dupewise::cleanup {

namespace {

// Batches read at once; each holds one of the session's places in flight.
constexpr std::size_t kBatchesAtOnce = 4;

std::string relative_item_url(const std::string& id) {
  std::string url = "/me/drive/items/";
  url.append(graph::encode_segment(id)).append(kItemSelect);
  return url;
}

// Item ids compared without regard to ASCII letter case (Graph changes the case of some ids).
bool same_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The read of `id` from its answer. An item that is not the one asked for (another id, or none)
// is no read of it: it could otherwise stand in for a copy that is gone.
ItemRead read_of(const std::string& id, long status, std::string_view body) {
  ItemRead read;
  read.status = status;
  if (status != 200) {
    read.error = graph_error_text(status, body);
    return read;
  }
  auto item = graph::decode_drive_item(body);
  if (!item) {
    read.error = std::string(graph::kListRequest.body_failure) + ": " + item.error();
    return read;
  }
  if (!item->id || !same_id(*item->id, id)) {
    read.error = std::string(kOtherItemAnswered);
    return read;
  }
  read.item = std::move(item).value();
  return read;
}

runtime::Task<ItemRead> read_one(graph::GraphSession& session, const std::string& id) {
  auto outcome = co_await session.get(session.item_url(id, kItemSelect), graph::kListRequest);
  if (!outcome) {
    ItemRead read;
    read.error = outcome.error();
    co_return read;
  }
  co_return read_of(id, outcome->status, outcome->body);
}

bool is_throttled(long status) { return status == 429 || status == 503; }

// One batch: the ids answered in it, and those to read on their own.
runtime::Task<void> read_batch(graph::GraphSession& session, const std::vector<std::string>& ids,
                               boost::unordered_flat_map<std::string, ItemRead>& reads) {
  json::Writer out;
  out.begin_object().key("requests").begin_array();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out.begin_object();
    out.key("id").string(std::to_string(i));
    out.key("method").string("GET");
    out.key("url").string(relative_item_url(ids[i]));
    out.end_object();
  }
  out.end_array().end_object();
  // Arguments are built before the await: GCC 12 miscompiles some temporaries inside a co_await.
  std::string url = session.base_url() + "/$batch";
  http::Headers headers;
  headers.emplace_back("Content-Type", "application/json");
  std::string request_body = out.take();
  auto response =
      co_await session.send(http::Method::post, std::move(url), std::move(headers), std::move(request_body));
  std::vector<bool> answered(ids.size(), false);
  if (response && response->status == 200) {
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(response->body, ec);
    const boost::json::array* responses = nullptr;
    if (!ec && parsed.is_object()) {
      if (const auto* list = parsed.as_object().if_contains("responses")) responses = list->if_array();
    }
    const boost::json::array none;
    for (const auto& entry : responses != nullptr ? *responses : none) {
      const auto* object = entry.if_object();
      if (object == nullptr) continue;
      const auto* id = object->if_contains("id");
      const auto* status = object->if_contains("status");
      if (id == nullptr || !id->is_string() || status == nullptr || !status->is_int64()) continue;
      std::size_t index = 0;
      const auto text = id->as_string();
      bool number = !text.empty();
      for (char c : text) number = number && c >= '0' && c <= '9';
      if (!number || text.size() > 4) continue;
      index = std::stoul(std::string(text));
      if (index >= ids.size() || answered[index]) continue;
      const long code = static_cast<long>(status->as_int64());
      if (is_throttled(code)) continue;  // read on its own below, waiting as Graph asks
      std::string body;
      if (const auto* value = object->if_contains("body"); value != nullptr && !value->is_null()) {
        body = value->is_string() ? std::string(value->as_string()) : boost::json::serialize(*value);
      }
      answered[index] = true;
      reads[ids[index]] = read_of(ids[index], code, body);
    }
  } else if (response && response->status == 401) {
    // Not authorized even after the session's one resend: every read fails alike.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      answered[i] = true;
      ItemRead read;
      read.status = 401;
      read.error = std::string(graph::kUnauthorized);
      reads[ids[i]] = std::move(read);
    }
  } else if (!response && response.error() == graph::kCancelled) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      answered[i] = true;
      ItemRead read;
      read.error = std::string(graph::kCancelled);
      reads[ids[i]] = std::move(read);
    }
  }
  // Left out of the batch's answer, throttled in it, or the batch itself refused: one by one.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!answered[i]) reads[ids[i]] = co_await read_one(session, ids[i]);
  }
}

}  // namespace

std::string graph_error_text(long status, std::string_view body) {
  boost::system::error_code ec;
  const auto parsed = boost::json::parse(body, ec);
  if (!ec && parsed.is_object()) {
    if (const auto* error = parsed.as_object().if_contains("error"); error != nullptr && error->is_object()) {
      if (const auto* message = error->as_object().if_contains("message");
          message != nullptr && message->is_string() && !message->as_string().empty()) {
        return std::string(message->as_string());
      }
    }
  }
  return "Microsoft Graph answered " + std::to_string(status);
}

runtime::Task<boost::unordered_flat_map<std::string, ItemRead>> read_items(graph::GraphSession& session,
                                                                           std::vector<std::string> ids) {
  boost::unordered_flat_map<std::string, ItemRead> reads;
  std::vector<std::vector<std::string>> batches;
  boost::unordered_flat_set<std::string> seen;
  for (auto& id : ids) {
    if (!seen.insert(id).second) continue;
    if (id.empty()) {
      reads[id].error = "No such item.";
      continue;
    }
    if (batches.empty() || batches.back().size() == kBatchSize) batches.emplace_back();
    batches.back().push_back(std::move(id));
  }
  co_await runtime::for_each_concurrently(batches.size(), kBatchesAtOnce, [&](std::size_t i) -> runtime::Task<void> {
    if (batches[i].size() == 1) {
      reads[batches[i].front()] = co_await read_one(session, batches[i].front());
    } else {
      co_await read_batch(session, batches[i], reads);
    }
  });
  co_return reads;
}

}  // namespace dupewise::cleanup
