// The content check's settings, kept by the core in a small file of its own in the application's
// state folder, so that every front end obeys the same choice. Missing or damaged: the defaults.
#pragma once

#include <filesystem>

#include "runtime/result.hpp"

namespace dupewise::content {

struct ContentSettings {
  // Take equal quickXorHash (and size) as proof of equal content, without downloading. Off by
  // default: different files can share a quickXorHash.
  bool trust_quick_xor = false;
};

// The file in `folder`.
std::filesystem::path settings_file(const std::filesystem::path& folder);

// The settings in `folder`; the defaults when there is no file or it cannot be read.
ContentSettings read_settings(const std::filesystem::path& folder);

// Writes the settings into `folder` (made when missing) through a temporary file renamed over the
// old one, so that a reader sees the old or the new file, never a part.
Status write_settings(const std::filesystem::path& folder, const ContentSettings& settings);

}  // namespace dupewise::content
