// The session part of a scripted service: every test that logs in needs it.
#pragma once

#include "scripted_server.h"

// Grants the login and answers the settings and the logout.
inline void ScriptSession(ScriptedServer& server) {
  server.Script("login", 200, R"({"sid":"s1","sid_name":"SID"})");
  server.Script("settings", 200, R"({"settings":{"streamer":1}})");
  server.Script("logout", 200, "{}");
}
