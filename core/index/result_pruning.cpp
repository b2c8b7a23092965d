// A stored result pruned in place: the removed files' objects, and groups left with fewer than two
// files, are overwritten with spaces, and the totals rewritten in their own width. Only the groups
// that hold a removed file are read whole; the rest of the text is searched a piece at a time, so
// a removal from a result of a million files reads it once and holds one piece of it.
#include "index/result_pruning.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/stored_result.hpp"

namespace dupewise::index {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kMargin = 4096;  // read beyond a piece: an id, or a group's head, across its end
constexpr std::string_view kFileHead = "{\"id\":\"";
constexpr std::string_view kGroupHead = "{\"group_id\":\"";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The stored text, kept in rows of kResultChunk bytes (the last one shorter), read and written at
// any offset: a row's blob is reached without walking the pages of the rows before it.
class ChunkedText {
 public:
  explicit ChunkedText(sqlite3* db) : db_(db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*), max(no), (SELECT length(json) FROM result ORDER BY no DESC LIMIT 1) "
                           "FROM result",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto rows = sqlite3_column_int64(stmt, 0);
      const auto last = static_cast<std::size_t>(sqlite3_column_int64(stmt, 2));
      // Rows of another length (one row of it all, as an earlier build kept it) are not read here.
      if (rows > 0 && sqlite3_column_int64(stmt, 1) == rows && last <= kResultChunk) {
        size_ = static_cast<std::size_t>(rows - 1) * kResultChunk + last;
        usable_ = true;
      }
    }
    sqlite3_finalize(stmt);
  }
  ~ChunkedText() { sqlite3_blob_close(blob_); }
  ChunkedText(const ChunkedText&) = delete;
  ChunkedText& operator=(const ChunkedText&) = delete;

  bool usable() const { return usable_; }
  std::size_t size() const { return size_; }
  bool read(std::size_t at, std::size_t count, std::string& out) {
    count = at >= size_ ? 0 : std::min(count, size_ - at);
    out.resize(count);
    return each_part(at, count, [&](std::size_t offset, std::size_t n, std::size_t done) {
      return sqlite3_blob_read(blob_, out.data() + done, static_cast<int>(n), static_cast<int>(offset)) == SQLITE_OK;
    });
  }
  bool write(std::size_t at, std::string_view bytes) {
    return each_part(at, bytes.size(), [&](std::size_t offset, std::size_t n, std::size_t done) {
      return sqlite3_blob_write(blob_, bytes.data() + done, static_cast<int>(n), static_cast<int>(offset)) == SQLITE_OK;
    });
  }

 private:
  // Calls `part` for each row's share of [at, at + count), with the blob open on that row.
  template <class Part>
  bool each_part(std::size_t at, std::size_t count, Part&& part) {
    std::size_t done = 0;
    while (done < count) {
      const std::size_t position = at + done;
      const auto row = static_cast<sqlite3_int64>(position / kResultChunk) + 1;
      if (!open(row)) return false;
      const std::size_t offset = position % kResultChunk;
      const std::size_t n = std::min(count - done, kResultChunk - offset);
      if (!part(offset, n, done)) return false;
      done += n;
    }
    return true;
  }
  bool open(sqlite3_int64 row) {
    if (blob_ != nullptr && row == row_) return true;
    const int rc = blob_ != nullptr ? sqlite3_blob_reopen(blob_, row)
                                    : sqlite3_blob_open(db_, "main", "result", "json", row, 1, &blob_);
    if (rc != SQLITE_OK) return false;
    row_ = row;
    return true;
  }

  sqlite3* db_;
  sqlite3_blob* blob_ = nullptr;
  sqlite3_int64 row_ = 0;
  std::size_t size_ = 0;
  bool usable_ = false;
};

// The JSON string that opens at `at` in `text`, unescaped; nullopt when it does not end there.
std::optional<std::string> string_at(std::string_view text, std::size_t at) {
  bool escaped = false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      escaped = true;
      ++i;
    } else if (text[i] == '"') {
      const auto raw = text.substr(at + 1, i - at - 1);
      if (!escaped) return std::string(raw);
      boost::system::error_code ec;
      auto value = boost::json::parse(text.substr(at, i - at + 1), ec);
      if (ec || !value.is_string()) return std::nullopt;
      return std::string(value.as_string());
    }
  }
  return std::nullopt;
}

// Where a value that starts at `at` ends: brackets paired outside strings. npos when it does not.
std::size_t value_end(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size()) return std::string_view::npos;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return std::string_view::npos;
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// Blanks the element at [at, end) of a list and one comma beside it: the one after it when another
// element follows, else the one before it. Elements blanked before are spaces, so the rule holds
// however many go.
void blank_element(std::string& text, std::size_t at, std::size_t end) {
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
  std::size_t after = end;
  while (after < text.size() && is_space(text[after])) ++after;
  if (after < text.size() && text[after] == ',') {
    text[after] = ' ';
    return;
  }
  std::size_t before = at;
  while (before > 0 && is_space(text[before - 1])) --before;
  if (before > 0 && text[before - 1] == ',') text[before - 1] = ' ';
}

// The spans of the entries of a group's "files" list, in order; empty when it has none or the
// text is not of the writer's form.
std::vector<std::pair<std::size_t, std::size_t>> file_spans(std::string_view group) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const auto key = group.find("\"files\":[");
  if (key == std::string_view::npos) return spans;
  std::size_t at = key + 9;
  for (;;) {
    while (at < group.size() && is_space(group[at])) ++at;
    if (at >= group.size() || group[at] == ']') return spans;
    if (group[at] != '{') return {};
    const auto end = value_end(group, at);
    if (end == std::string_view::npos) return {};
    spans.emplace_back(at, end);
    at = end;
    while (at < group.size() && is_space(group[at])) ++at;
    if (at < group.size() && group[at] == ',') ++at;
  }
}

// A number's digits at the value of `"key":` in `text`, as its offset and value.
std::optional<std::pair<std::size_t, std::uint64_t>> number_after(std::string_view text, std::string_view key) {
  const std::string pattern = "\"" + std::string(key) + "\":";
  const auto found = text.find(pattern);
  if (found == std::string_view::npos) return std::nullopt;
  std::size_t at = found + pattern.size();
  while (at < text.size() && is_space(text[at])) ++at;
  std::uint64_t value = 0;
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    ++at;
  }
  if (at == start || at - start > 19) return std::nullopt;
  return std::pair{start, value};
}

// The number written over the old one's digits, padded with spaces (it never grows: counts only
// fall here).
std::string padded(std::uint64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() > width) return {};
  text.resize(width, ' ');
  return text;
}

}  // namespace

void for_each_group_place(std::string_view json,
                          const std::function<void(std::string_view id, std::size_t group)>& each) {
  std::size_t group = std::string_view::npos;
  for (std::size_t at = json.find('{'); at != std::string_view::npos; at = json.find('{', at + 1)) {
    if (json.substr(at, kGroupHead.size()) == kGroupHead) {
      group = at;
    } else if (group != std::string_view::npos && json.substr(at, kFileHead.size()) == kFileHead) {
      if (auto id = string_at(json, at + kFileHead.size() - 1)) each(*id, group);
    }
  }
}

namespace {

// The starts of the groups that hold a file of `gone_ids`, found by reading the whole text a
// piece at a time; nullopt when the text is not of the writer's form.
std::optional<std::vector<std::size_t>> find_groups(ChunkedText& text,
                                                    const boost::unordered_flat_set<std::string_view>& gone_ids,
                                                    bool& failed) {
  std::vector<std::size_t> hit_groups;
  std::size_t group = std::string_view::npos;
  std::string piece;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    if (!text.read(at, kPiece + kMargin, piece)) {
      failed = true;
      return std::nullopt;
    }
    const std::string_view view(piece);
    // Every object opens with '{', which outside strings is rare: a file's opens {"id":", a
    // group's {"group_id":" (neither can lie inside a string, whose quotes are escaped).
    const char* const begin = view.data();
    const char* const stop = begin + std::min(view.size(), kPiece);
    for (const char* p = begin; p < stop;) {
      p = static_cast<const char*>(std::memchr(p, '{', static_cast<std::size_t>(stop - p)));
      if (p == nullptr) break;
      const auto brace = static_cast<std::size_t>(p - begin);
      ++p;
      if (view.substr(brace, kFileHead.size()) == kFileHead) {
        const auto id = string_at(view, brace + kFileHead.size() - 1);
        if (!id || group == std::string_view::npos) return std::nullopt;
        if (gone_ids.contains(*id) && (hit_groups.empty() || hit_groups.back() != group)) hit_groups.push_back(group);
      } else if (view.substr(brace, kGroupHead.size()) == kGroupHead) {
        group = at + brace;
      }
    }
  }
  return hit_groups;
}

// The first byte other than a space from `at` on (forward) or before `at` (backward), with its
// offset; nullopt at the text's end.
std::optional<std::pair<std::size_t, char>> next_mark(ChunkedText& text, std::size_t at, bool forward) {
  std::string around;
  while (forward ? at < text.size() : at > 0) {
    const std::size_t from = forward ? at : (at > kPiece ? at - kPiece : 0);
    if (!text.read(from, forward ? kPiece : at - from, around)) return std::nullopt;
    const auto c = forward ? around.find_first_not_of(" \t\r\n") : around.find_last_not_of(" \t\r\n");
    if (c != std::string::npos) return std::pair{from + c, around[c]};
    at = forward ? from + around.size() : from;
  }
  return std::nullopt;
}

}  // namespace

PruneOutcome prune_in_place(sqlite3* db, const std::vector<std::string>& ids,
                            std::optional<std::vector<std::size_t>> groups) {
  ChunkedText text(db);
  if (!text.usable()) return PruneOutcome::other_form;
  const boost::unordered_flat_set<std::string_view> gone_ids(ids.begin(), ids.end());
  if (!groups) {
    bool failed = false;
    groups = find_groups(text, gone_ids, failed);
    if (failed) return PruneOutcome::failed;
    if (!groups) return PruneOutcome::other_form;
  }
  std::sort(groups->begin(), groups->end());
  groups->erase(std::unique(groups->begin(), groups->end()), groups->end());
  if (groups->empty()) return PruneOutcome::done;

  // The totals: total_files_scanned before the groups, the others after them.
  std::string head;
  std::string tail;
  const std::size_t tail_at = text.size() > kMargin ? text.size() - kMargin : 0;
  if (!text.read(0, std::min(groups->front(), kMargin), head) || !text.read(tail_at, kMargin, tail)) {
    return PruneOutcome::failed;
  }
  const auto files_total = number_after(head, "total_files_scanned");
  const auto duplicates_total = number_after(tail, "total_duplicates");
  const auto wasted_total = number_after(tail, "wasted_space");
  if (!files_total || !duplicates_total || !wasted_total) return PruneOutcome::other_form;

  // Each group read whole and checked before anything is written.
  struct Change {
    std::size_t at;
    std::string text;  // the group as it stays; empty when it goes
    std::size_t length;
  };
  std::vector<Change> changes;
  std::uint64_t taken_out = 0;
  std::uint64_t duplicates_less = 0;
  std::uint64_t wasted_less = 0;
  std::string group;
  for (const std::size_t start : *groups) {
    std::size_t end = std::string_view::npos;
    for (std::size_t window = std::size_t{64} << 10;; window *= 2) {
      if (!text.read(start, window, group)) return PruneOutcome::failed;
      end = value_end(group, 0);
      if (end != std::string_view::npos || group.size() < window) break;
    }
    if (end == std::string_view::npos || !std::string_view(group).starts_with(kGroupHead)) {
      return PruneOutcome::other_form;
    }
    group.resize(end);
    auto files = group_files(group);
    const auto spans = file_spans(group);
    if (!files || spans.size() != files->size() || files->size() < 2) return PruneOutcome::other_form;
    std::size_t left = 0;
    std::uint64_t wasted_before = 0;
    std::uint64_t wasted_after = 0;
    std::string kept = group;
    for (std::size_t i = 0; i < files->size(); ++i) {
      const auto& file = (*files)[i];
      if (i > 0) wasted_before += file.size;
      if (gone_ids.contains(file.id)) {
        ++taken_out;
        blank_element(kept, spans[i].first, spans[i].second);
        continue;
      }
      if (left > 0) wasted_after += file.size;
      ++left;
    }
    if (left < 2) {
      wasted_after = 0;
      kept.clear();
    }
    duplicates_less += (files->size() - 1) - (left < 2 ? 0 : left - 1);
    wasted_less += wasted_before - wasted_after;
    changes.push_back({start, std::move(kept), end});
  }
  for (const auto& change : changes) {
    if (!change.text.empty()) {
      if (!text.write(change.at, change.text)) return PruneOutcome::failed;
      continue;
    }
    // The group goes, and one comma beside it: after it while a group follows, else before it.
    if (!text.write(change.at, std::string(change.length, ' '))) return PruneOutcome::failed;
    const auto after = next_mark(text, change.at + change.length, true);
    if (after && after->second == ',') {
      if (!text.write(after->first, " ")) return PruneOutcome::failed;
      continue;
    }
    const auto before = next_mark(text, change.at, false);
    if (before && before->second == ',' && !text.write(before->first, " ")) return PruneOutcome::failed;
  }
  auto write_number = [&](std::size_t base, const std::pair<std::size_t, std::uint64_t>& found, std::uint64_t less) {
    const std::size_t width = std::to_string(found.second).size();
    return text.write(base + found.first, padded(found.second >= less ? found.second - less : 0, width));
  };
  if (!write_number(0, *files_total, taken_out) || !write_number(tail_at, *duplicates_total, duplicates_less) ||
      !write_number(tail_at, *wasted_total, wasted_less)) {
    return PruneOutcome::failed;
  }
  return PruneOutcome::done;
}

}  // namespace dupewise::index
