#include "scan/casefold.hpp"

#include <unicode/ucasemap.h>

#include <stdexcept>

namespace dupewise::scan {

LowerCaser::LowerCaser() {
  UErrorCode status = U_ZERO_ERROR;
  map_ = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU case map: ") + u_errorName(status));
}

LowerCaser::~LowerCaser() { ucasemap_close(map_); }

void LowerCaser::append_lower(std::string_view text, std::string& out) {
  // Plain ASCII lower-cases byte by byte, exactly as the full mapping does.
  bool ascii = true;
  for (char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : text) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c);
    return;
  }
  const std::size_t start = out.size();
  // Lower-casing grows UTF-8 text by at most a factor of 3 (e.g. U+0130 becomes "i" + U+0307).
  std::size_t room = text.size() + 16;
  for (;;) {
    out.resize(start + room);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = ucasemap_utf8ToLower(map_, out.data() + start, static_cast<int32_t>(room), text.data(),
                                                 static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      room = static_cast<std::size_t>(written);
      continue;
    }
    if (U_FAILURE(status)) {
      // Ill-formed text cannot come from a JSON body; keep it as it is rather than lose the file.
      out.resize(start);
      out.append(text);
      return;
    }
    out.resize(start + static_cast<std::size_t>(written));
    return;
  }
}

}  // namespace dupewise::scan
