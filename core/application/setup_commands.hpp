// What the sign-in screen needs to know before a sign-in can start: whether a Microsoft app is
// configured and where its settings go ("get_sign_in_setup"), the client ID a person registered
// written into the settings file ("save_client_id"), and the way into the demo ("start_demo").
#pragma once

#include <string>

#include "bridge/bridge.hpp"
#include "json/writer.hpp"

namespace dupewise::shell {

struct SignInSetup {
  bool configured = false;    // a client id is set (build, settings file or environment)
  std::string settings_file;  // where the settings file is looked for; empty when no home is known
};

inline constexpr std::string_view kNotAGuid =
    "A client ID looks like 01234567-89ab-cdef-0123-456789abcdef (the Application (client) ID of the app).";

void write_json(json::Writer& out, const SignInSetup& setup);

void register_setup_commands(CommandTable& table);

}  // namespace dupewise::shell
