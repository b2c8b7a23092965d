// Compact JSON writer: a direct string builder. Keys are written in the order the caller writes
// them, which is how records keep their fixed key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dupewise::json {

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& string_or_null(const std::optional<std::string>& text);  // null when absent
  Writer& number(std::uint64_t value);
  Writer& boolean(bool value);
  Writer& null();
  // A value that is already serialized JSON.
  Writer& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
};

// The JSON text of a record, written by the write_json(Writer&, const T&) that argument lookup finds.
template <class T>
std::string serialize(const T& value) {
  Writer out;
  write_json(out, value);
  return out.take();
}

// Appends `text` as a quoted JSON string (escaping quotes, backslashes and control characters).
// Each byte that is not part of well-formed UTF-8 is written as U+FFFD.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

}  // namespace dupewise::json
