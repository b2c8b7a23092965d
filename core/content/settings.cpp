/*
 * Reads and writes the content check's settings as a one-key JSON object in a file inside the
 * given folder. Reading falls back to the defaults on a missing, oversized, unparsable or wrongly
 * typed file. Writing creates the folder, writes a temporary file named with the process id, syncs
 * it, and renames it over the settings file.
 */
#include "content/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace dupewise::content {

std::filesystem::path settings_file(const std::filesystem::path& folder) { return folder / "content-settings.json"; }

ContentSettings read_settings(const std::filesystem::path& folder) {
  ContentSettings settings;
  std::ifstream in(settings_file(folder), std::ios::binary);
  if (!in) return settings;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Anything over 4096 bytes counts as damaged and yields the defaults without being parsed.
  if (text.size() > 4096) return settings;
  boost::system::error_code ec;
  const auto value = boost::json::parse(text, ec);
  if (ec || !value.is_object()) return settings;
  // Only a boolean overrides the default. A missing key, a value of another type or extra keys
  // leave trust_quick_xor false.
  if (const auto* trust = value.as_object().if_contains("trust_quick_xor"); trust != nullptr && trust->is_bool()) {
    settings.trust_quick_xor = trust->as_bool();
  }
  return settings;
}

Status write_settings(const std::filesystem::path& folder, const ContentSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot make " + folder.string() + ": " + ec.message());
  const auto file = settings_file(folder);
  // The process id in the name keeps two processes writing at once from sharing one temporary
  // file.
  const auto temporary = folder / ("content-settings.json.tmp-" + std::to_string(::getpid()));
  const std::string text = std::string("{\"trust_quick_xor\":") + (settings.trust_quick_xor ? "true" : "false") + "}\n";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + temporary.string() + ": " + std::strerror(errno));
  // A short write counts as a failure. The fsync runs before the rename so that the renamed file
  // already holds its bytes.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // errno is saved here because close can overwrite it before the message is built.
  const int error = errno;
  ::close(fd);
  if (!written) {
    std::filesystem::remove(temporary, ec);
    return fail("cannot write " + temporary.string() + ": " + std::strerror(error));
  }
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    // The message is copied first because the remove below reuses ec.
    const std::string why = ec.message();
    std::filesystem::remove(temporary, ec);
    return fail("cannot write " + file.string() + ": " + why);
  }
  return success();
}

}  // namespace dupewise::content
