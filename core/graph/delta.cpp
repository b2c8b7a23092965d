#include "graph/delta.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace dupewise::graph {

namespace {

constexpr std::string_view kRootPath = "/drive/root:";

bool is_error_status(long status) { return status < 200 || status > 299; }

bool is_cancelled(const ListingContext& ctx) { return ctx.cancel_flag.load(std::memory_order_relaxed); }

// Files waiting for their folder, packed into one text per folder: a file costs its own text and a
// few bytes, not ten strings' worth of allocations (a drive read children first holds them all).
class HeldFiles {
 public:
  static void append(std::string& blob, const OneDriveFile& file) {
    put(blob, file.id);
    put(blob, file.name);
    put(blob, std::string_view(reinterpret_cast<const char*>(&file.size), sizeof file.size));
    put(blob, file.last_modified);
    put(blob, file.mime_type);
    put_optional(blob, file.download_url);
    put_optional(blob, file.hash);
    put_optional(blob, file.sha1_hash);
    put_optional(blob, file.sha256_hash);
  }

  // Calls `each` with every file of the blob, its path set to `folder_path` + "/" + name.
  template <class Each>
  static void unpack(std::string_view blob, const std::string& folder_path, Each&& each) {
    std::size_t at = 0;
    while (at < blob.size()) {
      OneDriveFile file;
      file.id = take(blob, at).value_or(std::string());
      file.name = take(blob, at).value_or(std::string());
      const std::string size = take(blob, at).value_or(std::string());
      if (size.size() == sizeof file.size) std::memcpy(&file.size, size.data(), sizeof file.size);
      file.last_modified = take(blob, at).value_or(std::string());
      file.mime_type = take(blob, at).value_or(std::string());
      file.download_url = take(blob, at);
      file.hash = take(blob, at);
      file.sha1_hash = take(blob, at);
      file.sha256_hash = take(blob, at);
      file.path.reserve(folder_path.size() + 1 + file.name.size());
      file.path.append(folder_path).append("/").append(file.name);
      each(std::move(file));
    }
  }

  static std::size_t count(std::string_view blob) {
    std::size_t files = 0;
    std::size_t at = 0;
    while (at < blob.size()) {
      for (int field = 0; field < kFields; ++field) (void)take(blob, at);
      ++files;
    }
    return files;
  }

 private:
  static constexpr int kFields = 9;
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  static void put(std::string& blob, std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    blob.append(reinterpret_cast<const char*>(&length), sizeof length);
    blob.append(text);
  }
  static void put_optional(std::string& blob, const std::optional<std::string>& text) {
    if (text) {
      put(blob, std::string_view(*text));
    } else {
      blob.append(reinterpret_cast<const char*>(&kAbsent), sizeof kAbsent);
    }
  }
  static std::optional<std::string> take(std::string_view blob, std::size_t& at) {
    std::uint32_t length = 0;
    std::memcpy(&length, blob.data() + at, sizeof length);
    at += sizeof length;
    if (length == kAbsent) return std::nullopt;
    std::string text(blob.substr(at, length));
    at += length;
    return text;
  }
};

// The folders of the feed and the items waiting for them.
class DriveTree {
 public:
  // Files whose folder is placed are sent here, in feed order as far as the feed allows.
  // `flush` is called whenever `ready` holds a page's worth of files, so that a folder that
  // releases a great many waiting files never holds them all unpacked at once.
  DriveTree(std::vector<OneDriveFile>& ready, std::function<void()> flush) : ready_(ready), flush_(std::move(flush)) {}

  bool known_folder(const std::string& id) const { return placed_.contains(id) || pending_.contains(id); }

  // `is_root`: the item carries the root facet. A folder without a parent id that is not the
  // root waits for the parent "" that never comes: its files are left out, never misplaced.
  void add_folder(std::string id, const std::optional<std::string>& parent_id, std::string_view name, bool is_root) {
    if (id.empty() || known_folder(id)) return;  // the first occurrence counts
    if (is_root) {
      place(std::move(id), std::string(kRootPath));
      return;
    }
    const std::string parent = parent_id.value_or(std::string());
    if (auto folder = placed_.find(parent); folder != placed_.end() && !parent.empty()) {
      place(std::move(id), folder->second + "/" + encode_path_name(name));
      return;
    }
    pending_.emplace(id, Pending{parent, std::string(name)});
    waiting_[parent].folders.push_back(std::move(id));
  }

  void add_file(OneDriveFile file, const std::optional<std::string>& parent_id) {
    const std::string parent = parent_id.value_or(std::string());
    if (auto folder = placed_.find(parent); folder != placed_.end() && !parent.empty()) {
      file.path.reserve(folder->second.size() + 1 + file.name.size());
      file.path.append(folder->second).append("/").append(file.name);
      ready_.push_back(std::move(file));
      return;
    }
    HeldFiles::append(waiting_[parent].files, file);
  }

  // A folder the feed never listed, read by id: `parent_path` is its parentReference.path (the
  // root has none). False when it cannot be placed.
  bool place_looked_up(const std::string& id, const std::optional<std::string>& parent_path, std::string_view name,
                       bool is_root) {
    if (is_root) {
      place(id, std::string(kRootPath));
      return true;
    }
    if (!parent_path || !parent_path->starts_with(kRootPath)) return false;
    place(id, *parent_path + "/" + encode_path_name(name));
    return true;
  }

  // Folder ids that items wait for and that the feed never listed: the tops of unplaced chains.
  std::vector<std::string> missing_parents() const {
    std::vector<std::string> ids;
    for (const auto& [id, waiting] : waiting_) {
      if (!pending_.contains(id)) ids.push_back(id);
    }
    return ids;
  }

  // Everything still waiting is left out: answers the number of files and of folders concerned
  // (the top of each unplaced chain).
  std::pair<std::size_t, std::size_t> drop_unplaced() {
    std::size_t files = 0;
    for (const auto& [id, waiting] : waiting_) files += HeldFiles::count(waiting.files);
    const std::size_t folders = missing_parents().size() + (missing_parents().empty() && !waiting_.empty() ? 1 : 0);
    waiting_.clear();
    pending_.clear();
    return {files, folders};
  }

  // Calls `each` with the id of every file still waiting.
  template <class Each>
  void for_each_held_id(Each&& each) const {
    for (const auto& [id, waiting] : waiting_) {
      HeldFiles::unpack(waiting.files, id, [&each](OneDriveFile&& file) { each(file.id); });
    }
  }

 private:
  struct Pending {
    std::string parent_id;
    std::string name;
  };
  struct Waiting {
    std::vector<std::string> folders;
    std::string files;  // HeldFiles blob
  };

  // Places a folder and, through it, everything that waited for it.
  void place(std::string id, std::string path) {
    std::vector<std::pair<std::string, std::string>> todo;
    todo.emplace_back(std::move(id), std::move(path));
    while (!todo.empty()) {
      auto [folder_id, folder_path] = std::move(todo.back());
      todo.pop_back();
      pending_.erase(folder_id);
      auto waiting = waiting_.find(folder_id);
      if (waiting != waiting_.end()) {
        Waiting children = std::move(waiting->second);
        waiting_.erase(waiting);
        HeldFiles::unpack(children.files, folder_path, [this](OneDriveFile&& file) {
          ready_.push_back(std::move(file));
          if (ready_.size() >= kListingPageSize) flush_();
        });
        for (auto& child : children.folders) {
          auto pending = pending_.find(child);
          if (pending == pending_.end()) continue;
          std::string child_path = folder_path + "/" + encode_path_name(pending->second.name);
          todo.emplace_back(std::move(child), std::move(child_path));
        }
      }
      placed_.emplace(std::move(folder_id), std::move(folder_path));
    }
  }

  std::vector<OneDriveFile>& ready_;
  std::function<void()> flush_;
  boost::unordered_flat_map<std::string, std::string> placed_;  // folder id -> its path
  boost::unordered_flat_map<std::string, Pending> pending_;     // folders whose parent is not placed
  boost::unordered_flat_map<std::string, Waiting> waiting_;     // parent id -> what waits for it
};

void deliver(ListingContext& ctx, std::vector<OneDriveFile>& ready) {
  if (ready.empty()) return;
  std::vector<OneDriveFile> files;
  files.reserve(ready.size());
  for (auto& file : ready) {
    const std::uint32_t n = ctx.file_counter.fetch_add(1) + 1;
    if (n % kProgressStep == 0) ctx.on_progress(n);
    files.push_back(std::move(file));
  }
  ready.clear();
  if (!files.empty()) ctx.deliver(std::move(files));
}

// Reads the folders that items wait for but the feed never listed, then leaves out what still
// cannot be placed.
runtime::Task<void> place_missing_parents(ListingContext& ctx, DriveTree& tree, std::vector<OneDriveFile>& ready,
                                          DeltaReport& report) {
  boost::unordered_flat_set<std::string> looked_up;
  for (;;) {
    bool placed_any = false;
    for (auto& id : tree.missing_parents()) {
      if (id.empty() || looked_up.contains(id) || report.parent_lookups >= kMaxParentLookups) continue;
      if (is_cancelled(ctx)) co_return;
      looked_up.insert(id);
      ++report.parent_lookups;
      auto item = co_await ctx.graph.get(ctx.graph.item_url(id), kListRequest);
      if (!item || is_error_status(item->status)) continue;
      auto folder = decode_drive_item(item->body);
      if (!folder || !folder->folder) continue;
      const bool is_root = folder->root.has_value();
      std::optional<std::string> parent_path;
      if (folder->parentReference) parent_path = folder->parentReference->path;
      if (tree.place_looked_up(id, parent_path, folder->name.value_or(std::string()), is_root)) placed_any = true;
    }
    deliver(ctx, ready);
    if (!placed_any) break;
  }
  auto [files, folders] = tree.drop_unplaced();
  if (files > 0) {
    report.unplaced_files = files;
    ctx.skipped_folders.fetch_add(static_cast<std::uint32_t>(folders));
    ctx.on_subfolder_error(std::to_string(files) +
                           " files were left out: Microsoft Graph did not say which folder they are in");
  }
}

}  // namespace

std::string encode_path_name(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  static constexpr std::string_view kept = "!$&'()*+,;=@-._~";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x80 && std::isalnum(u) != 0) || kept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 0xF]);
    }
  }
  return out;
}

runtime::Task<Status> list_drive_by_delta(ListingContext& ctx, DeltaReport& report) {
  std::vector<OneDriveFile> ready;
  DriveTree tree(ready, [&ctx, &ready] { deliver(ctx, ready); });
  // Files still waiting for their folder when the feed fails are listed again by the fallback.
  auto give_up = [&ctx, &tree, &report](std::string why) -> Status {
    tree.for_each_held_id([&ctx](const std::string& id) {
      if (!id.empty()) ctx.delivered_files.erase(id);
    });
    report.failure = std::move(why);
    return success();
  };
  std::string first_url = ctx.graph.base_url() + std::string(kDeltaPath);
  std::string url = first_url;
  boost::unordered_flat_set<std::string> pages_read;
  std::size_t pages_without_news = 0;
  for (;;) {
    if (is_cancelled(ctx)) {
      report.cancelled = true;
      ctx.on_cancelled();
      co_return success();
    }
    if (!ctx.graph.same_origin(url)) {
      co_return give_up(std::string(kListRequest.send_failure) + ": " + std::string(kOutsideGraph));
    }
    if (!pages_read.insert(url).second) {
      co_return give_up("the change list repeats a page it has already given");
    }
    auto outcome = co_await ctx.graph.get(url, kListRequest);
    if (!outcome && is_cancelled(ctx)) {
      report.cancelled = true;
      ctx.on_cancelled();
      co_return success();
    }
    if (!outcome) {
      if (outcome.error() == kUnauthorized) co_return fail(outcome.error());
      co_return give_up(outcome.error());
    }
    ++report.pages;
    if (outcome->status == 410 && report.restarts == 0) {
      // The enumeration must start again: from the Location given, else from the start. What was
      // delivered stays delivered (each id once); the page history starts afresh.
      ++report.restarts;
      url = first_url;
      if (auto location = outcome->location; location && !location->empty()) url = *location;
      pages_read.clear();
      pages_without_news = 0;
      continue;
    }
    if (is_error_status(outcome->status)) {
      co_return give_up("Microsoft Graph answered " + std::to_string(outcome->status));
    }
    auto page = decode_drive_item_collection(outcome->body);
    if (!page) {
      co_return give_up(std::string(kListRequest.body_failure) + ": " + page.error());
    }
    bool news = false;
    for (auto& item : page->value) {
      if (item.deleted) continue;
      std::optional<std::string> parent_id;
      if (item.parentReference) parent_id = std::move(item.parentReference->id);
      if (item.folder) {
        if (item.id && !tree.known_folder(*item.id)) news = true;
        tree.add_folder(item.id.value_or(std::string()), parent_id, item.name.value_or(std::string()),
                        item.root.has_value());
      } else if (item.file && !item.package) {
        // Each id once, marked as it arrives (delivered now or waiting): the first occurrence counts.
        if (item.id && !item.id->empty() && !ctx.delivered_files.insert(*item.id).second) continue;
        news = true;
        auto file = make_file(std::move(item));
        file.path.clear();  // built from the folders, below
        tree.add_file(std::move(file), parent_id);
      }
    }
    deliver(ctx, ready);
    pages_without_news = news ? 0 : pages_without_news + 1;
    if (pages_without_news > kMaxPagesWithoutNews) {
      co_return give_up("the change list goes on without new items");
    }
    if (page->nextLink) {
      url = std::move(*page->nextLink);
      continue;
    }
    if (!page->deltaLink) {
      co_return give_up("the change list ended without its delta link");
    }
    break;
  }
  co_await place_missing_parents(ctx, tree, ready, report);
  report.complete = !is_cancelled(ctx);
  co_return success();
}

runtime::Task<void> list_whole_drive(ListingContext& ctx) {
  DeltaReport report;
  auto result = co_await list_drive_by_delta(ctx, report);
  if (!result) {
    // 401 without a newer token: as the per-folder listing of the root would end.
    ctx.skipped_folders.fetch_add(1);
    co_return;
  }
  if (report.cancelled || report.failure.empty()) co_return;
  if (ctx.on_notice) {
    ctx.on_notice("Microsoft Graph could not list the whole drive at once (" + report.failure +
                  "); listing it folder by folder...");
  }
  co_await list_chosen(ctx, "root");
}

}  // namespace dupewise::graph
