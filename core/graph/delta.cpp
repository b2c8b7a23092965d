#include "graph/delta.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <utility>
#include <vector>

#include "http/client.hpp"

namespace dupewise::graph {

namespace {

constexpr std::string_view kRootPath = "/drive/root:";
// What a folder name keeps in Graph's parentReference.path: an id segment's set without ":".
constexpr std::string_view kPathNameKept = "-._~!$&'()*+,;=@";

bool is_throttled(long status) { return status == 429 || status == 503; }

// Where a folder lies: placed (at `path`), inside a package (what lies there is no file to group),
// or unknown (its chain of parents breaks at `top`, an id the feed never placed).
struct Place {
  enum class Kind { placed, in_package, unknown };
  Kind kind = Kind::unknown;
  std::string path;
  std::string top;
};

// The items of one enumeration of the feed, each id in the state of its last occurrence.
class FeedItems {
 public:
  // Takes one item of a page; true when its id is new to this enumeration.
  bool take(GraphDriveItem&& item) {
    std::string parent;
    if (item.parentReference && item.parentReference->id) parent = *item.parentReference->id;
    if (!item.id || item.id->empty()) {
      // No id: nothing can name it again, nothing can lie in it.
      if (!item.file || item.folder || item.package || item.deleted) return false;
      anonymous_.push_back(held(std::move(parent), std::move(item)));
      return true;
    }
    const std::string id = *item.id;
    if (item.deleted) {
      // Gone since an earlier occurrence (or before the enumeration).
      files_.erase(id);
      folders_.erase(id);
      return false;
    }
    if (item.folder || item.package) {
      auto [folder, inserted] = folders_.try_emplace(id);
      folder->second = Folder{std::move(parent), item.name.value_or(std::string()), item.root.has_value(),
                              item.package.has_value() && !item.folder};
      return inserted;
    }
    if (!item.file) return false;
    auto [file, inserted] = files_.try_emplace(id);
    const std::uint64_t first = file->second.order;
    file->second = held(std::move(parent), std::move(item));
    if (!inserted) file->second.order = first;
    return inserted;
  }

  std::size_t file_count() const { return files_.size() + anonymous_.size(); }

  // Parent ids that items name and the feed never listed (nor were read already), in id order.
  std::vector<std::string> missing_parents() const {
    boost::unordered_flat_set<std::string> seen;
    auto note = [&](const std::string& id) {
      if (!id.empty() && !folders_.contains(id) && !looked_up_.contains(id)) seen.insert(id);
    };
    for (const auto& [id, folder] : folders_) {
      if (!folder.is_root) note(folder.parent_id);
    }
    for (const auto& [id, file] : files_) note(file.parent_id);
    for (const auto& file : anonymous_) note(file.parent_id);
    std::vector<std::string> ids(seen.begin(), seen.end());
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // A folder the feed never listed, read by id: `parent_path` is its parentReference.path.
  void add_looked_up(const std::string& id, const GraphDriveItem& item) {
    Place place{Place::Kind::unknown, {}, id};
    if (item.package && !item.folder) {
      place.kind = Place::Kind::in_package;
    } else if (item.folder && item.root) {
      place = Place{Place::Kind::placed, std::string(kRootPath), {}};
    } else if (item.folder && item.parentReference && item.parentReference->path &&
               item.parentReference->path->starts_with(kRootPath)) {
      place = Place{Place::Kind::placed,
                    *item.parentReference->path + "/" + encode_path_name(item.name.value_or(std::string())),
                    {}};
    }
    looked_up_.insert_or_assign(id, std::move(place));
  }
  void add_unreadable(const std::string& id) { looked_up_.insert_or_assign(id, Place{Place::Kind::unknown, {}, id}); }

  // Hands every file whose folder is placed to `deliver`, in the order of first occurrences, with
  // its path; leaves out those inside a package. Answers how many files could not be placed and
  // at how many folders their chains break.
  template <class Deliver>
  std::pair<std::size_t, std::size_t> release(Deliver&& deliver) {
    std::vector<Held*> order;
    order.reserve(files_.size() + anonymous_.size());
    for (auto& [id, file] : files_) order.push_back(&file);
    for (auto& file : anonymous_) order.push_back(&file);
    std::sort(order.begin(), order.end(), [](const Held* a, const Held* b) { return a->order < b->order; });
    std::size_t unplaced = 0;
    boost::unordered_flat_set<std::string> broken;
    for (Held* held : order) {
      const Place& place = place_of(held->parent_id);
      if (place.kind == Place::Kind::in_package) continue;
      if (place.kind == Place::Kind::unknown) {
        ++unplaced;
        broken.insert(place.top);
        continue;
      }
      OneDriveFile file = std::move(held->file);
      file.path.reserve(place.path.size() + 1 + file.name.size());
      file.path.append(place.path).append("/").append(file.name);
      deliver(std::move(file));
    }
    files_.clear();
    anonymous_.clear();
    return {unplaced, broken.size()};
  }

 private:
  struct Folder {
    std::string parent_id;
    std::string name;
    bool is_root = false;
    bool is_package = false;
  };
  struct Held {
    std::string parent_id;
    std::uint64_t order = 0;  // of the first occurrence
    OneDriveFile file;        // its path is built at the end
  };

  Held held(std::string parent, GraphDriveItem&& item) {
    Held out{std::move(parent), next_order_++, make_file(std::move(item))};
    out.file.path.clear();
    return out;
  }

  // Where the folder `start` lies, worked out along its chain of parents and remembered for each
  // folder of the chain. A chain that loops breaks where it meets itself.
  const Place& place_of(const std::string& start) {
    if (auto known = places_.find(start); known != places_.end()) return known->second;
    std::vector<const std::string*> chain;  // folders below the one that decides, lowest first
    boost::unordered_flat_set<std::string_view> on_chain;
    Place above;
    const std::string* id = &start;
    for (;;) {
      if (auto known = places_.find(*id); known != places_.end()) {
        above = known->second;
        break;
      }
      if (auto looked = looked_up_.find(*id); looked != looked_up_.end()) {
        above = looked->second;
        break;
      }
      auto folder = folders_.find(*id);
      if (folder == folders_.end() || !on_chain.insert(*id).second) {
        above = Place{Place::Kind::unknown, {}, *id};
        break;
      }
      if (folder->second.is_package) {
        above = Place{Place::Kind::in_package, {}, {}};
        places_.insert_or_assign(*id, above);
        break;
      }
      if (folder->second.is_root) {
        above = Place{Place::Kind::placed, std::string(kRootPath), {}};
        places_.insert_or_assign(*id, above);
        break;
      }
      chain.push_back(id);
      id = &folder->second.parent_id;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (above.kind == Place::Kind::placed) {
        above.path.append("/").append(encode_path_name(folders_.at(**it).name));
      }
      places_.insert_or_assign(**it, above);
    }
    if (auto known = places_.find(start); known != places_.end()) return known->second;
    return places_.insert_or_assign(start, std::move(above)).first->second;
  }

  std::uint64_t next_order_ = 0;
  boost::unordered_flat_map<std::string, Folder> folders_;  // folders and packages
  boost::unordered_flat_map<std::string, Held> files_;
  std::vector<Held> anonymous_;                              // files without an id
  boost::unordered_flat_map<std::string, Place> looked_up_;  // folders read by id
  boost::unordered_flat_map<std::string, Place> places_;     // worked out at the end
};

// Reads the folders that items name but the feed never listed (at most kMaxParentLookups). False
// when the cancel flag was met.
runtime::Task<bool> look_up_missing_parents(ListingContext& ctx, FeedItems& items) {
  std::size_t lookups = 0;
  for (const auto& id : items.missing_parents()) {
    if (lookups++ >= kMaxParentLookups) break;
    if (is_cancelled(ctx)) co_return false;
    auto answer = co_await ctx.graph.get(ctx.graph.item_url(id), kListRequest);
    if (is_cancelled(ctx)) co_return false;
    if (!answer || is_error_status(answer->status)) {
      items.add_unreadable(id);
      continue;
    }
    auto item = decode_drive_item(answer->body);
    if (item) {
      items.add_looked_up(id, *item);
    } else {
      items.add_unreadable(id);
    }
  }
  co_return true;
}

// Delivers the files of a complete enumeration a page's worth at a time.
void deliver_all(ListingContext& ctx, FeedItems& items) {
  std::vector<OneDriveFile> batch;
  std::uint32_t delivered = 0;
  auto flush = [&] {
    if (batch.empty()) return;
    ctx.deliver(std::exchange(batch, {}));
  };
  auto [unplaced, folders] = items.release([&](OneDriveFile&& file) {
    ++delivered;
    batch.push_back(std::move(file));
    if (batch.size() >= kListingPageSize) flush();
  });
  flush();
  ctx.file_counter.fetch_add(delivered);
  if (unplaced > 0) {
    ctx.skipped_folders.fetch_add(static_cast<std::uint32_t>(folders));
    ctx.on_subfolder_error(std::to_string(unplaced) +
                           " files were left out: Microsoft Graph did not say which folder they are in");
  }
}

}  // namespace

std::string encode_path_name(std::string_view name) { return http::percent_encode(name, kPathNameKept); }

runtime::Task<Result<FeedOutcome>> read_feed(ListingContext& ctx, FeedStart start, PageSink& sink) {
  auto cancelled = [&ctx] {
    ctx.on_cancelled();
    return FeedOutcome{FeedOutcome::End::cancelled, {}};
  };
  auto fall_back = [](std::string why) { return FeedOutcome{FeedOutcome::End::fall_back, std::move(why)}; };

  const std::string first_url = ctx.graph.base_url() + std::string(kDeltaPath);
  bool whole = start.whole;
  std::string url = std::move(start.url);
  boost::unordered_flat_set<std::string> pages_read;
  std::size_t pages_without_news = 0;
  bool restarted = false;
  std::uint64_t reported = 0;  // the number of files found that progress last gave
  // A round from a stored link that cannot be used: the whole drive instead, from the start.
  auto start_whole = [&](std::string from) -> Status {
    whole = true;
    url = std::move(from);
    pages_read.clear();
    pages_without_news = 0;
    return sink.restart();
  };
  for (;;) {
    if (is_cancelled(ctx)) co_return cancelled();
    if (!ctx.graph.same_origin(url)) {
      co_return fall_back(std::string(kListRequest.send_failure) + ": " + std::string(kOutsideGraph));
    }
    if (pages_read.contains(url)) co_return fall_back("the change list repeats a page it has already given");
    auto outcome = co_await ctx.graph.get(url, kListRequest);
    if (is_cancelled(ctx)) co_return cancelled();
    if (!outcome) {
      if (outcome.error() == kUnauthorized) co_return fail(outcome.error());
      co_return fall_back(outcome.error());
    }
    // Still throttled after the session's waits: the same link again, after the shared pause.
    if (is_throttled(outcome->status)) continue;
    if (!whole && (outcome->status == 410 || outcome->status == 400)) {
      // The stored link expired or is refused: everything again, and what is not seen is dropped.
      if (auto begun = start_whole(first_url); !begun) co_return fall_back(begun.error());
      continue;
    }
    if (whole && outcome->status == 410 && !restarted) {
      // The enumeration starts again, from the Location given, else from the start, with nothing
      // of the first one kept.
      restarted = true;
      auto location = outcome->location;
      if (auto begun = start_whole(location && !location->empty() ? *location : first_url); !begun) {
        co_return fall_back(begun.error());
      }
      continue;
    }
    if (is_error_status(outcome->status)) {
      co_return fall_back("Microsoft Graph answered " + std::to_string(outcome->status));
    }
    pages_read.insert(url);
    auto page = decode_drive_item_collection(outcome->body);
    if (!page) co_return fall_back(std::string(kListRequest.body_failure) + ": " + page.error());
    if (!page->nextLink && !page->deltaLink) co_return fall_back("the change list ended without its delta link");
    auto taken = sink.take(page->value, page->nextLink ? std::nullopt : page->deltaLink);
    if (!taken && is_cancelled(ctx)) co_return cancelled();
    if (!taken) {
      if (whole) co_return fall_back(taken.error());
      // A link that reads another drive's changes (or a round the reader cannot take): start over.
      if (auto begun = start_whole(first_url); !begun) co_return fall_back(begun.error());
      continue;
    }
    if (const std::uint64_t found = taken->files / kProgressStep * kProgressStep; found > reported) {
      reported = found;
      ctx.on_progress(static_cast<std::uint32_t>(found));
    }
    if (whole) {
      // Only a whole enumeration must keep bringing ids it has not seen; a round of changes names
      // known items.
      pages_without_news = taken->news > 0 ? 0 : pages_without_news + 1;
      if (pages_without_news > kMaxPagesWithoutNews) co_return fall_back("the change list goes on without new items");
    }
    if (page->nextLink) {
      url = std::move(*page->nextLink);
      continue;
    }
    break;
  }
  FeedOutcome done;
  done.whole = whole;
  co_return done;
}

runtime::Task<Result<FeedOutcome>> list_drive_by_delta(ListingContext& ctx) {
  // Files are held until the delta link arrives: a later occurrence of an id replaces or removes
  // what an earlier one said, so no file is final before the enumeration ends.
  FeedItems items;
  PageSink sink;
  sink.restart = [&items]() -> Status {
    items = FeedItems();
    return success();
  };
  sink.take = [&items](std::vector<GraphDriveItem>& page,
                       const std::optional<std::string>&) -> Result<PageSink::Taken> {
    PageSink::Taken taken;
    for (auto& item : page) taken.news += items.take(std::move(item)) ? 1 : 0;
    taken.files = items.file_count();
    return taken;
  };
  // Named, not a temporary of the co_await's expression (GCC 12 destroys such a temporary twice).
  FeedStart start{ctx.graph.base_url() + std::string(kDeltaPath), true};
  auto outcome = co_await read_feed(ctx, std::move(start), sink);
  if (!outcome || outcome->end != FeedOutcome::End::done) co_return outcome;
  if (!co_await look_up_missing_parents(ctx, items)) {
    ctx.on_cancelled();
    co_return FeedOutcome{FeedOutcome::End::cancelled, {}};
  }
  deliver_all(ctx, items);
  co_return FeedOutcome{};
}

runtime::Task<void> list_whole_drive(ListingContext& ctx) {
  auto outcome = co_await list_drive_by_delta(ctx);
  if (!outcome) {
    // 401 without a newer token: as the per-folder listing of the root would end.
    ctx.skipped_folders.fetch_add(1);
    co_return;
  }
  if (outcome->end != FeedOutcome::End::fall_back) co_return;
  if (ctx.on_notice) {
    ctx.on_notice("Microsoft Graph could not list the whole drive at once (" + outcome->reason +
                  "); listing it folder by folder...");
  }
  co_await list_chosen(ctx, "root");
}

}  // namespace dupewise::graph
