#include "session_options.h"

#include <stdlib.h>

#include "password.h"
#include "tool_error.h"

namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string Login(const ParsedArgs& args) {
  if (args.Has("--login"))
    return args.Text("--login");
  const char* fromEnvironment = getenv("ZARVO_LOGIN");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0')
    return fromEnvironment;
  throw UsageError("no account: give --login NAME (or set ZARVO_LOGIN)");
}

}  // namespace

AddonLocation LocationFromArgs(const ParsedArgs& args) {
  AddonLocation location = DefaultAddonLocation();
  if (args.Has("--addon"))
    location.library = args.Text("--addon");
  if (args.Has("--helpers"))
    location.helpers = WithoutTrailingSlash(args.Text("--helpers"));
  return location;
}

AddonSettings SettingsFromArgs(const ParsedArgs& args) {
  AddonSettings settings;
  settings.login = Login(args);
  settings.timeshift = args.Has("--timeshift");
  settings.favorites = !args.Has("--no-favorites");
  settings.streamer = static_cast<int>(args.Integer("--streamer", 0, 1, 1000));
  settings.password = ReadPassword(args.Text("--password-file"), settings.login);
  return settings;
}

std::unique_ptr<AddonSession> OpenSession(const ParsedArgs& args) {
  // A missing library is told before the password is asked for.
  auto session = std::make_unique<AddonSession>(LocationFromArgs(args));
  session->CreateOrThrow(SettingsFromArgs(args));
  return session;
}
