// The loopback listener's reading of a request head, which any local process may send: it must
// never crash, and it takes a request only with the awaited state and a code or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/loopback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kState = "s7aTe_-x";
  auto outcome = dupewise::auth::authorization_response(head, kState);
  if (outcome && head.find(kState) == std::string_view::npos) __builtin_trap();
  if (outcome && outcome->kind == dupewise::auth::LoopbackOutcome::Kind::code && outcome->code.empty()) {
    __builtin_trap();
  }
  return 0;
}
