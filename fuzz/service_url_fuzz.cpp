// The settings' address check. Checks beyond "no crash": an accepted address is read alike by curl,
// which sends the request, and a plain-http one names a loopback host that curl takes as a literal
// address (or "localhost"), so no resolver ever sees it.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/settings.hpp"

namespace {

struct Parsed {
  std::string scheme;
  std::string host;
};

bool curl_parse(const std::string& url, Parsed& out) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  ok = ok && curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  ok = ok && curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    out.scheme = scheme;
    out.host = host;
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(handle);
  return ok;
}

bool literal_loopback(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char bytes[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    static const unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, inner.c_str(), bytes) == 1 && std::memcmp(bytes, kOne, 16) == 0;
  }
  // inet_pton takes only the four-decimal form, which is what a resolver would not be asked about.
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 && bytes[0] == 127;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  if (!dupewise::is_allowed_service_url(url)) return 0;
  if (url.find('\0') != std::string::npos) __builtin_trap();
  Parsed parsed;
  if (!curl_parse(url, parsed)) return 0;  // curl refuses it: the request fails, nothing is sent
  for (char& c : parsed.scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (parsed.scheme == "https") return 0;
  if (parsed.scheme != "http" || !literal_loopback(parsed.host)) __builtin_trap();
  return 0;
}
