/*
 * Finds out how many stream servers the add-on's settings file offers, and checks with the service
 * that the account really has the one that was asked for. The first half only reads a local file;
 * the second logs in with a probe of its own and reads the account's settings back, so it makes
 * sense only after the add-on has been created with the new setting.
 */
#include "streamer_choice.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "addon_session.h"
#include "service_probe.h"
#include "tool_error.h"
#include "tool_log.h"

int StreamerChoices(const std::string& libraryPath) {
  std::filesystem::path file =
      std::filesystem::path(libraryPath).parent_path() / "resources" / "settings.xml";
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::smatch match;
  // The id has to stand before lvalues in the tag, and [^>]* keeps the match from running on into
  // a later tag.
  static const std::regex kSetting(R"re(<setting\s+id="streamer"[^>]*\slvalues="([^"]*)")re");
  // The match points into this string, so it must stay alive and unchanged until match[1] has been
  // copied.
  std::string xml = text.str();
  if (!in || !std::regex_search(xml, match, kSetting)) {
    throw ToolError(kExitFailure,
                    "cannot tell which stream servers the add-on offers: no "
                    "streamer setting in " +
                        file.string());
  }
  std::string values = match[1];
  // Bars separate the entries, so there is one more entry than bars: "a|b|c" has 2 bars and gives
  // 3.
  return static_cast<int>(std::count(values.begin(), values.end(), '|')) + 1;
}

void ConfirmStreamer(const AddonSettings& settings, int wanted) {
  ServiceProbe probe;
  ProbeAnswer login = probe.Login(settings.login, settings.password);
  if (login.kind != ProbeAnswer::kOk) {
    throw ToolError(kExitServiceFailed,
                    "cannot check the stream server: " + probe.Describe("login", login));
  }
  Json::Value reply;
  ProbeAnswer answer = probe.Call("settings", {}, &reply);
  if (answer.kind != ProbeAnswer::kOk) {
    throw ToolError(kExitServiceFailed,
                    "cannot check the stream server: " + probe.Describe("settings", answer));
  }
  // Anything but an object is replaced by a null value, since JsonCpp does not allow a lookup by
  // name in an array or a string.
  Json::Value account = reply.isObject() ? reply["settings"] : Json::Value();
  std::string streamer = MemberText(account, "streamer");
  if (streamer != std::to_string(wanted)) {
    throw ToolError(kExitServiceFailed,
                    "the service did not take stream server " + std::to_string(wanted) +
                        ": the account's stream server is " +
                        (streamer.empty() ? "not told" : streamer) + " (settings_set refused?)");
  }
  Note("the account's stream server on the service is now " + std::to_string(wanted) +
       "; it stays so after pvr-host ends");
}
