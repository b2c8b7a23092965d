/*
 * Drives boost::json's SAX basic_parser with a Handler that writes each value straight into the
 * record through the schema's Field slots, so no document tree is built. The Handler keeps a stack
 * of Frames, one per open object or records array. It also keeps pending_, the field named by the
 * last key. An unlisted key switches the Handler into skipping until that key's value ends. A
 * Handler failure stores a message and a column bias and stops the parser. decode_into then
 * appends the line and column, while syntax errors are named by rescanning the text read so far.
 */
#include "json/decode.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cstring>
#include <limits>

#include "json/writer.hpp"

namespace dupewise::json {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Nesting allowed in a body, counting skipped values too.
constexpr std::size_t kMaxDepth = 128;

std::string_view expected_text(FieldKind kind) {
  switch (kind) {
    case FieldKind::string: return "a string";
    case FieldKind::u32: return "u32";
    case FieldKind::u64: return "u64";
    case FieldKind::boolean: return "a boolean";
    case FieldKind::record: return "struct ";
    case FieldKind::records: return "a sequence";
  }
  return "a value";
}

// Prints a rejected number for messages. to_chars gives the shortest form, the `+` of an exponent
// is dropped, and a bare integer gains `.0`. So 1e20 shows as 1e20 and 3.0 as 3.0.
std::string format_double(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc{} ? end : buf);
  if (auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

// Most keys differ from a listed one in length or first byte, which spares the full comparison.
inline bool same_key(std::string_view listed, std::string_view key) {
  return listed.size() == key.size() &&
         (key.empty() || (listed[0] == key[0] && std::memcmp(listed.data(), key.data(), key.size()) == 0));
}

// What the handler expects next; the root record is decoded through a pseudo field.
struct Frame {
  void* target;              // the record being filled (for an array: the record owning the vector)
  const Schema* schema;      // its schema (for an array: the element schema)
  const Field* array;        // non-null while inside the array of this records field
  // Bit i stands for field i of the schema; Schema allows at most 64 fields, so one word holds
  // them all.
  std::uint64_t seen = 0;    // keys met in this object
  // A key given null is seen but not filled, so a required key set to null is later reported
  // missing.
  std::uint64_t filled = 0;  // keys given a non-null value
};

class Handler {
 public:
  // basic_parser reads these limits from its handler; at the size_t maximum they put no limit on a
  // body.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Handler(const Schema& schema, void* record) : root_schema_(&schema), root_(record) { frames_.reserve(8); }

  const std::string& error() const { return error_; }
  std::size_t bias() const { return bias_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    if (skipping()) return enter_skipped();
    if (frames_.empty()) {
      frames_.push_back(Frame{root_, root_schema_, nullptr});
      return true;
    }
    Frame& top = frames_.back();
    if (top.array) {
      // Each object inside a records array appends a new element through the field's slot, and
      // that element becomes the frame being filled.
      void* element = top.array->slot(top.target);
      frames_.push_back(Frame{element, top.schema, nullptr});
      return true;
    }
    // pending_ is set here: an unlisted key would have turned on skipping, and inside an object a
    // value always follows a key.
    if (pending_->kind != FieldKind::record) return invalid_type("map", ec, 1);
    void* nested = fill(top);
    frames_.push_back(Frame{nested, &pending_->nested(), nullptr});
    return true;
  }

  bool on_object_end(std::size_t, error_code& ec) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame& top = frames_.back();
    // With required_mask 0b101 and filled 0b001, 0b100 is left. The loop stops at index 2 and
    // names that field. With several fields missing, the lowest index is reported.
    if (std::uint64_t missing = top.schema->required_mask & ~top.filled; missing != 0) {
      std::size_t index = 0;
      while ((missing & (std::uint64_t{1} << index)) == 0) ++index;
      return fail("missing field `" + std::string(top.schema->fields[index].key) + "`", ec, 1);
    }
    frames_.pop_back();
    return true;
  }

  bool on_array_begin(error_code& ec) {
    if (skipping()) return enter_skipped();
    // An array at the root or directly inside another array has no field to go to.
    if (frames_.empty() || frames_.back().array) return invalid_type("sequence", ec, 1);
    if (pending_->kind != FieldKind::records) return invalid_type("sequence", ec, 1);
    Frame& top = frames_.back();
    // The field counts as filled as soon as the array opens, so `[]` marks it too.
    mark_filled(top);
    // The array frame keeps the owning record as target and the field in array, so each element
    // object calls that field's slot.
    frames_.push_back(Frame{top.target, &pending_->nested(), pending_});
    return true;
  }

  bool on_array_end(std::size_t, error_code&) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    frames_.pop_back();
    return true;
  }

  bool on_key_part(string_view part, std::size_t, error_code&) {
    if (skip_depth_ == 0) key_.append(part.data(), part.size());
    return true;
  }

  bool on_key(string_view last, std::size_t total, error_code& ec) {
    if (skip_depth_ > 0) return true;
    std::string_view key(last.data(), last.size());
    if (total != last.size()) {  // the key came in pieces (escapes): it was gathered in key_
      key_.append(last.data(), last.size());
      key = key_;
    }
    Frame& top = frames_.back();
    const Field* found = nullptr;
    std::size_t index = 0;
    // Linear search over the fields; index ends at fields.size() when none matches.
    for (const Field& f : top.schema->fields) {
      if (same_key(f.key, key)) {
        found = &f;
        break;
      }
      ++index;
    }
    pending_ = found;
    pending_index_ = index;
    skip_value_ = found == nullptr;
    if (found) {
      const std::uint64_t bit = std::uint64_t{1} << index;
      // seen is set even when the value turns out to be null, so `"a":null,"a":1` is still a
      // duplicate.
      if (top.seen & bit) {
        std::string message = "duplicate field `" + std::string(found->key) + "`";
        // key_ is cleared on both paths so the next key does not start with this key's bytes.
        key_.clear();
        return fail(std::move(message), ec, 1);
      }
      top.seen |= bit;
    }
    key_.clear();
    return true;
  }

  bool on_string_part(string_view part, std::size_t total, error_code&) {
    if (skipping()) return true;
    if (string_kind()) {
      // total counts the bytes so far, this part included, so equality marks the first part. Only
      // then is the slot taken, and target_ keeps its address. Calling slot again would emplace a
      // fresh value and lose the parts already read.
      if (total == part.size()) target_ = static_cast<std::string*>(fill(frames_.back()));
      target_->append(part.data(), part.size());
    } else {
      // A string of the wrong type is still gathered, so the message can quote it whole.
      if (total == part.size()) text_.clear();
      text_.append(part.data(), part.size());
    }
    return true;
  }

  bool on_string(string_view last, std::size_t total, error_code& ec) {
    if (skipping()) return end_skipped_scalar();
    if (string_kind()) {
      if (total == last.size()) {
        static_cast<std::string*>(fill(frames_.back()))->assign(last.data(), last.size());
      } else {
        target_->append(last.data(), last.size());
      }
      return true;
    }
    if (total == last.size()) text_.clear();
    text_.append(last.data(), last.size());
    return invalid_type("string " + json::quoted(text_), ec, 1);
  }

  bool on_number_part(string_view, error_code&) { return true; }

  bool on_int64(std::int64_t value, string_view, error_code& ec) {
    // Non-negative values go on to on_uint64. A negative value is an invalid value for an unsigned
    // field and an invalid type for any other kind.
    if (value >= 0) return on_uint64(static_cast<std::uint64_t>(value), {}, ec);
    if (skipping()) return end_skipped_scalar();
    const std::string shown = "integer `" + std::to_string(value) + "`";
    if (unsigned_kind()) return invalid_value(shown, ec);
    return invalid_type(shown, ec, 0);
  }

  bool on_uint64(std::uint64_t value, string_view, error_code& ec) {
    if (skipping()) return end_skipped_scalar();
    if (!unsigned_kind()) return invalid_type("integer `" + std::to_string(value) + "`", ec, 0);
    if (pending_->kind == FieldKind::u32) {
      // 4294967296 in a u32 field is an invalid value; 4294967295 fits.
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        return invalid_value("integer `" + std::to_string(value) + "`", ec);
      }
      *static_cast<std::uint32_t*>(fill(frames_.back())) = static_cast<std::uint32_t>(value);
    } else {
      *static_cast<std::uint64_t*>(fill(frames_.back())) = value;
    }
    return true;
  }

  bool on_double(double value, string_view, error_code& ec) {
    if (skipping()) return end_skipped_scalar();
    // No field kind takes a number that arrives as a double, so every one is rejected, for example
    // as floating point `1.5`.
    return invalid_type("floating point `" + format_double(value) + "`", ec, 0);
  }

  bool on_bool(bool value, error_code& ec) {
    if (skipping()) return end_skipped_scalar();
    if (!in_field() || pending_->kind != FieldKind::boolean) {
      // The biases 4 and 5 are the lengths of true and false, just as 4 below is the length of
      // null.
      return invalid_type(value ? "boolean `true`" : "boolean `false`", ec, value ? 4 : 5);
    }
    *static_cast<bool*>(fill(frames_.back())) = value;
    return true;
  }

  bool on_null(error_code& ec) {
    if (skipping()) return end_skipped_scalar();
    if (!in_field()) return invalid_type("null", ec, 4);
    // Nothing is marked filled, so an optional field stays empty and a required one is reported
    // missing when its object ends.
    return true;  // null leaves the field absent
  }

  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // True while inside a skipped container or at the value of an unlisted key.
  bool skipping() const { return skip_depth_ > 0 || skip_value_; }

  // A container opened as a skipped value moves the skip from skip_value_ into skip_depth_. For
  // `"x":{"a":[1]}` the depth goes 1, 2, then back to 0 at the closing brace, and the scalars
  // inside change nothing.
  bool enter_skipped() {
    ++skip_depth_;
    skip_value_ = false;
    return true;
  }

  bool end_skipped_scalar() {
    // Inside a skipped container a scalar leaves the depth alone. At depth 0 it is the skipped
    // value itself, and skipping ends.
    if (skip_depth_ == 0) skip_value_ = false;
    return true;
  }

  // True when the next value belongs to a listed field (not the root, not an array element).
  bool in_field() const { return !frames_.empty() && frames_.back().array == nullptr; }
  // in_field is tested before pending_ is read, because at the root no key has been seen and
  // pending_ is still null.
  bool string_kind() const { return in_field() && pending_->kind == FieldKind::string; }
  bool unsigned_kind() const {
    return in_field() && (pending_->kind == FieldKind::u64 || pending_->kind == FieldKind::u32);
  }

  void mark_filled(Frame& top) { top.filled |= std::uint64_t{1} << pending_index_; }

  void* fill(Frame& top) {
    mark_filled(top);
    // slot emplaces optionals and appends to vectors, so it is called once per value.
    return pending_->slot(top.target);
  }

  // Names what the current position wants. The root or an array element wants its record (`struct`
  // plus the schema name), and a field wants its kind, or for a record field the nested schema's
  // name.
  std::string expected() const {
    const Schema* schema = nullptr;
    if (frames_.empty()) {
      schema = root_schema_;
    } else if (frames_.back().array) {
      schema = frames_.back().schema;
    } else if (pending_->kind != FieldKind::record) {
      return std::string(expected_text(pending_->kind));
    } else {
      schema = &pending_->nested();
    }
    return "struct " + std::string(schema->name);
  }

  bool invalid_type(const std::string& shown, error_code& ec, std::size_t bias) {
    return fail("invalid type: " + shown + ", expected " + expected(), ec, bias);
  }

  bool invalid_value(const std::string& shown, error_code& ec) {
    return fail("invalid value: " + shown + ", expected " + expected(), ec, 0);
  }

  bool fail(std::string message, error_code& ec, std::size_t bias) {
    error_ = std::move(message);
    bias_ = bias;
    // Any error code stops the parser. decode_into tells these failures from syntax errors by
    // error_ being non-empty.
    ec = boost::json::error::exception;
    return false;
  }

  const Schema* root_schema_;
  void* root_;
  std::vector<Frame> frames_;
  const Field* pending_ = nullptr;
  std::size_t pending_index_ = 0;
  bool skip_value_ = false;
  std::size_t skip_depth_ = 0;
  std::string* target_ = nullptr;  // the string being filled piece by piece
  std::string key_;                // a key that arrives in pieces
  std::string text_;               // a string value of the wrong type, for the message
  std::string error_;
  std::size_t bias_ = 1;
};

// " at line L column C": the column counts the bytes of the line read so far, `bias` of them
// past `offset`.
std::string position(std::string_view body, std::size_t offset, std::size_t bias) {
  // Clamping keeps an offset past the end from reading outside body.
  offset = std::min(offset, body.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (body[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = offset - line_start + bias;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names a syntax error from the text read before it: the open containers, whether the error lies
// inside a string and the last character of the value or token before it.
std::string describe_syntax_error(std::string_view body, std::size_t offset, const error_code& ec) {
  namespace e = boost::json;
  std::vector<char> open;
  bool in_string = false;
  bool escaped = false;
  bool expect_key = false;    // the next string in the innermost object is a key
  bool last_was_key = false;  // the last complete string was a key
  char prev = 0;              // the last non-space character outside strings (or '"')
  std::size_t prev_at = 0;
  for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        prev = c;
        prev_at = i;
      }
      continue;
    }
    if (is_space(c)) continue;
    switch (c) {
      case '"':
        in_string = true;
        // A string opened right after `{` or after a comma in an object is a key; last_was_key
        // remembers that for the `expected :` case.
        last_was_key = expect_key;
        expect_key = false;
        break;
      case '{':
        open.push_back('{');
        expect_key = true;
        break;
      case '[': open.push_back('['); break;
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        break;
      case ',': expect_key = !open.empty() && open.back() == '{'; break;
      default: break;
    }
    prev = c;
    prev_at = i;
  }
  const bool at_end = offset >= body.size();
  const char c = at_end ? '\0' : body[offset];
  // adjacent means the error byte directly follows the last token, with no space between.
  const bool adjacent = prev != 0 && prev_at + 1 == offset;

  if (ec == e::error::incomplete) {
    if (in_string) return "EOF while parsing a string";
    // At end of input, with nothing open, just after a colon, or after a comma in a list, the
    // value itself is what is missing.
    if (open.empty() || prev == ':' || (open.back() == '[' && prev == ',')) {
      return "EOF while parsing a value";
    }
    return open.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
  }
  if (ec == e::error::extra_data) return "trailing characters";
  if (ec == e::error::too_deep) return "recursion limit exceeded";
  if (ec == e::error::exponent_overflow) return "number out of range";
  if (ec == e::error::illegal_leading_surrogate) return "lone leading surrogate in hex escape";
  if (ec == e::error::illegal_trailing_surrogate || ec == e::error::expected_utf16_escape) {
    return "invalid unicode code point";
  }
  if (ec == e::error::expected_hex_digit) return "invalid escape";
  // Codes not named above keep boost::json's own message; only plain syntax errors are narrowed
  // below.
  if (ec != e::error::syntax) return ec.message();

  if (in_string) {
    if (static_cast<unsigned char>(c) < 0x20) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (static_cast<unsigned char>(c) >= 0x80) return "invalid unicode code point";
    return "invalid escape";
  }
  if (static_cast<unsigned char>(c) >= 0x80) return "invalid unicode code point";
  // A number cut off after `-`, `.`, `e` or `+`, or one digit right after another as in `01`, is
  // an invalid number.
  if (adjacent && (prev == '-' || prev == '.' || prev == 'e' || prev == 'E' || prev == '+')) return "invalid number";
  if (adjacent && prev >= '0' && prev <= '9' && c >= '0' && c <= '9') return "invalid number";
  const bool in_object = !open.empty() && open.back() == '{';
  // A value is wanted at the top level, after a colon, or after `[` or a comma in a list. A `t`,
  // `f` or `n` there began a literal that did not parse.
  const bool value_expected = open.empty() || prev == ':' || (!in_object && (prev == '[' || prev == ','));
  if (value_expected) {
    if (prev == ',' && c == ']') return "trailing comma";
    if (c == 't' || c == 'f' || c == 'n') return "expected ident";
    return "expected value";
  }
  if (in_object) {
    if (prev == '{') return "key must be a string";
    if (prev == ',') return c == '}' ? "trailing comma" : "key must be a string";
    if (prev == '"' && last_was_key) return "expected `:`";
    return "expected `,` or `}`";
  }
  return "expected `,` or `]`";
}

}  // namespace

Status decode_into(std::string_view body, const Schema& schema, void* record) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<Handler> parser(options, schema, record);
  error_code ec;
  // more=false tells the parser the body is all the input, so a cut-off document ends in
  // error::incomplete.
  const std::size_t offset = parser.write_some(false, body.data(), body.size(), ec);
  if (!ec) {
    // The parser stops after the document and the whitespace behind it.
    if (offset < body.size()) return fail("trailing characters" + position(body, offset, 1));
    return success();
  }
  const Handler& handler = parser.handler();
  // A Handler failure takes precedence over the parser's code, which is then only the stop signal.
  if (!handler.error().empty()) return fail(handler.error() + position(body, offset, handler.bias()));
  const bool at_eof = ec == boost::json::error::incomplete;
  // At end of input the offset already lies past the last byte, so no bias is added.
  return fail(describe_syntax_error(body, offset, ec) + position(body, offset, at_eof ? 0 : 1));
}

}  // namespace dupewise::json
