// Status lines and form encoding.
#include <string_view>

#include "http/client.hpp"

namespace dupewise::http {

namespace {

// The reason phrases of the IANA HTTP Status Code Registry (RFC 9110 and its companions).
std::string_view reason_phrase(long status) {
  // Each code maps to one fixed phrase; the caller never sees an empty phrase, since every other
  // code falls to the default.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Also covers 0, the status a Response keeps when no answer was read, giving "0 <unknown
    // status code>".
    default: return "<unknown status code>";
  }
}

}  // namespace

// Number, one space, phrase: 404 gives "404 Not Found".
std::string status_text(long status) {
  std::string text = std::to_string(status);
  text += ' ';
  text += reason_phrase(status);
  return text;
}

std::string percent_encode(std::string_view text, std::string_view kept, bool space_as_plus) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Only a lower bound: each encoded byte takes three characters, so the output may grow up to
  // three times the input.
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that a byte of 0x80 or above indexes the hex table with 0 to 15 rather than a
    // negative shift result.
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // The ASCII test keeps a non-ASCII byte in `kept` from passing through raw; the check comes
    // before the space test, so a space listed in `kept` stays a space.
    if (alnum || (c < 0x80 && kept.find(ch) != std::string_view::npos)) {
      out += ch;
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      // Two upper-case hex digits, high nibble first: byte 0xC3 gives 12 and 3, so "%C3"; a space
      // without space_as_plus gives "%20".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string form_encode(std::string_view text) { return percent_encode(text, kFormKept, true); }

// Names are encoded like values; an empty value still yields "name=". {{"a b", "x&y"}} gives
// "a+b=x%26y", and no fields give an empty body.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // The separator goes before every pair but the first, so there is no trailing "&".
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

}  // namespace dupewise::http
