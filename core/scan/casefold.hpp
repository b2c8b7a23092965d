// Unicode lower-casing of file names (ICU's full default mapping, root locale).
#pragma once

#include <string>
#include <string_view>

struct UCaseMap;

namespace dupewise::scan {

// Appends the lower-case form of the UTF-8 text to `out`. Not thread-safe per object; make one per
// thread.
class LowerCaser {
 public:
  LowerCaser();
  ~LowerCaser();
  LowerCaser(const LowerCaser&) = delete;
  LowerCaser& operator=(const LowerCaser&) = delete;

  void append_lower(std::string_view text, std::string& out);
  std::string lower(std::string_view text) {
    std::string out;
    append_lower(text, out);
    return out;
  }

 private:
  ::UCaseMap* map_ = nullptr;
};

}  // namespace dupewise::scan
