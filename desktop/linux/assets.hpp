// The built UI page, embedded in the executable (the table is generated at build time from the
// Vite output).
#pragma once

#include <cstddef>
#include <string_view>

namespace dupewise::shell::gtk {

struct EmbeddedAsset {
  std::string_view path;  // relative to the page root, e.g. "assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;
};

// Nothing when the path is not one of the page's files.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

}  // namespace dupewise::shell::gtk
