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
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "index/stored_result.hpp"

namespace dupewise::index {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kMargin = 4096;  // read beyond a piece: an id, or a group's head, across its end
constexpr std::string_view kIdKey = "id\":\"";  // the end of both "id":" and "group_id":"
constexpr std::string_view kGroupHead = "{\"group_";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text's bytes [at, at + count), fewer at its end.
class BlobText {
 public:
  explicit BlobText(sqlite3_blob* blob) : blob_(blob), size_(static_cast<std::size_t>(sqlite3_blob_bytes(blob))) {}
  std::size_t size() const { return size_; }
  bool read(std::size_t at, std::size_t count, std::string& out) const {
    count = at >= size_ ? 0 : std::min(count, size_ - at);
    out.resize(count);
    return count == 0 ||
           sqlite3_blob_read(blob_, out.data(), static_cast<int>(count), static_cast<int>(at)) == SQLITE_OK;
  }
  bool write(std::size_t at, std::string_view bytes) const {
    return bytes.empty() ||
           sqlite3_blob_write(blob_, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(at)) == SQLITE_OK;
  }

 private:
  sqlite3_blob* blob_;
  std::size_t size_;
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

// Blanks the elements of a list that go, and one comma for each: the one after it while a kept
// element follows, else the one before it. `spans` are the elements in order, `gone` which go.
void blank_elements(std::string& text, const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                    const std::vector<bool>& gone) {
  bool kept_after = false;
  for (std::size_t i = spans.size(); i-- > 0;) {
    if (!gone[i]) {
      kept_after = true;
      continue;
    }
    const auto [at, end] = spans[i];
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    if (kept_after) {
      std::size_t c = end;
      while (c < text.size() && is_space(text[c])) ++c;
      if (c < text.size() && text[c] == ',') text[c] = ' ';
    } else {
      std::size_t c = at;
      while (c > 0 && is_space(text[c - 1])) --c;
      if (c > 0 && text[c - 1] == ',') text[c - 1] = ' ';
    }
  }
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

PruneOutcome prune_in_place(sqlite3_blob* blob, const std::vector<std::string>& ids) {
  const BlobText text(blob);
  const boost::unordered_flat_set<std::string_view> gone_ids(ids.begin(), ids.end());
  // One pass: the groups' starts, and the groups that hold a removed file.
  std::vector<std::size_t> group_starts;
  std::vector<std::size_t> hit_groups;  // indexes into group_starts, ascending
  std::string piece;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::size_t from = at >= kGroupHead.size() ? at - kGroupHead.size() : 0;
    if (!text.read(from, kPiece + kMargin + (at - from), piece)) return PruneOutcome::failed;
    const std::string_view view(piece);
    for (std::size_t hit = view.find(kIdKey, at - from); hit != std::string_view::npos && from + hit < at + kPiece;
         hit = view.find(kIdKey, hit + 1)) {
      if (hit >= kGroupHead.size() && view.substr(hit - kGroupHead.size(), kGroupHead.size()) == kGroupHead) {
        group_starts.push_back(from + hit - kGroupHead.size());
      } else if (hit >= 2 && view[hit - 1] == '"' && view[hit - 2] == '{') {
        const auto id = string_at(view, hit + kIdKey.size() - 1);
        if (!id) return PruneOutcome::other_form;
        if (!gone_ids.contains(*id)) continue;
        if (group_starts.empty()) return PruneOutcome::other_form;
        const std::size_t group = group_starts.size() - 1;
        if (hit_groups.empty() || hit_groups.back() != group) hit_groups.push_back(group);
      }
    }
  }
  if (hit_groups.empty()) return PruneOutcome::done;

  // The totals: total_files_scanned before the groups, the others after them.
  std::string head;
  std::string tail;
  const std::size_t tail_at = text.size() > kMargin ? text.size() - kMargin : 0;
  if (!text.read(0, std::min(group_starts.front(), kMargin), head) || !text.read(tail_at, kMargin, tail)) {
    return PruneOutcome::failed;
  }
  const auto files_total = number_after(head, "total_files_scanned");
  const auto duplicates_total = number_after(tail, "total_duplicates");
  const auto wasted_total = number_after(tail, "wasted_space");
  if (!files_total || !duplicates_total || !wasted_total) return PruneOutcome::other_form;

  struct Edit {
    std::size_t at;
    std::string bytes;
  };
  std::vector<Edit> edits;
  std::vector<bool> group_gone(group_starts.size(), false);
  std::vector<std::pair<std::size_t, std::size_t>> gone_spans;  // of the groups that go
  std::uint64_t taken_out = 0;
  std::uint64_t duplicates_less = 0;
  std::uint64_t wasted_less = 0;
  std::string group;
  for (const std::size_t g : hit_groups) {
    const std::size_t start = group_starts[g];
    // Read whole: from its start to its end, however long.
    std::size_t end = std::string_view::npos;
    for (std::size_t window = std::size_t{64} << 10;; window *= 2) {
      if (!text.read(start, window, group)) return PruneOutcome::failed;
      end = value_end(group, 0);
      if (end != std::string_view::npos || group.size() < window) break;
    }
    if (end == std::string_view::npos) return PruneOutcome::other_form;
    group.resize(end);
    auto files = group_files(group);
    const auto spans = file_spans(group);
    if (!files || spans.size() != files->size() || files->size() < 2) return PruneOutcome::other_form;
    std::vector<bool> gone(files->size(), false);
    std::size_t left = 0;
    std::uint64_t wasted_before = 0;
    std::uint64_t wasted_after = 0;
    bool first_left = true;
    for (std::size_t i = 0; i < files->size(); ++i) {
      const auto& file = (*files)[i];
      if (i > 0) wasted_before += file.size;
      gone[i] = gone_ids.contains(file.id);
      if (gone[i]) {
        ++taken_out;
        continue;
      }
      ++left;
      if (!first_left) wasted_after += file.size;
      first_left = false;
    }
    if (left < 2) {
      wasted_after = 0;
      group_gone[g] = true;
      gone_spans.emplace_back(start, start + end);
      edits.push_back({start, std::string(end, ' ')});
    } else {
      blank_elements(group, spans, gone);
      edits.push_back({start, std::move(group)});
      group = {};
    }
    duplicates_less += (files->size() - 1) - (left < 2 ? 0 : left - 1);
    wasted_less += wasted_before - wasted_after;
  }
  // One comma for each group that goes: after it while a group that stays follows, else before it.
  bool kept_after = false;
  std::string around;
  for (std::size_t g = group_starts.size(); g-- > 0;) {
    if (!group_gone[g]) {
      kept_after = true;
      continue;
    }
    const auto span = std::find_if(gone_spans.begin(), gone_spans.end(),
                                   [&](const auto& s) { return s.first == group_starts[g]; });
    if (kept_after) {
      // Forward from its end, over the spaces of groups taken out before.
      for (std::size_t at = span->second;; at += kPiece) {
        if (!text.read(at, kPiece, around) || around.empty()) return PruneOutcome::other_form;
        const auto c = around.find_first_not_of(" \t\r\n");
        if (c == std::string::npos) continue;
        if (around[c] != ',') return PruneOutcome::other_form;
        edits.push_back({at + c, " "});
        break;
      }
    } else {
      for (std::size_t end = span->first; end > 0;) {
        const std::size_t from = end > kPiece ? end - kPiece : 0;
        if (!text.read(from, end - from, around)) return PruneOutcome::failed;
        const auto c = around.find_last_not_of(" \t\r\n");
        if (c == std::string::npos) {
          end = from;
          continue;
        }
        if (around[c] == ',') edits.push_back({from + c, " "});
        else if (around[c] != '[') return PruneOutcome::other_form;
        break;
      }
    }
  }
  auto number_edit = [&](std::size_t base, const std::pair<std::size_t, std::uint64_t>& found, std::uint64_t less) {
    const std::size_t width = std::to_string(found.second).size();
    edits.push_back({base + found.first, padded(found.second >= less ? found.second - less : 0, width)});
  };
  number_edit(0, *files_total, taken_out);
  number_edit(tail_at, *duplicates_total, duplicates_less);
  number_edit(tail_at, *wasted_total, wasted_less);
  for (const auto& edit : edits) {
    if (!text.write(edit.at, edit.bytes)) return PruneOutcome::failed;
  }
  return PruneOutcome::done;
}

}  // namespace dupewise::index
