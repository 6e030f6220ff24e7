/*
 * Turns parsed command-line arguments into an add-on location, its settings and finally a created
 * session. OpenSession drives the rest: location first, then the session object, the settings, the
 * creation of the add-on and, if a stream server was chosen, its confirmation. The location has to
 * be known before the settings, because the range of --streamer is read from a file beside the
 * library.
 */
#include "session_options.h"

#include <stdlib.h>

#include "password.h"
#include "streamer_choice.h"
#include "tool_error.h"

namespace {

std::string WithoutTrailingSlash(std::string path) {
  // The size test keeps the root: "/" stays as it is, while "/a/b//" becomes "/a/b".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string Login(const ParsedArgs& args) {
  if (args.Has("--login"))
    return args.Text("--login");
  const char* fromEnvironment = getenv("ZARVO_LOGIN");
  // A variable that is set but empty counts as not set.
  if (fromEnvironment != nullptr && *fromEnvironment != '\0')
    return fromEnvironment;
  throw UsageError("no account: give --login NAME (or set ZARVO_LOGIN)");
}

int Streamer(const ParsedArgs& args, const AddonLocation& location) {
  if (!args.Has("--streamer"))
    return 0;
  int choices = StreamerChoices(location.library);
  double value = 0;
  std::string text = args.Text("--streamer");
  // The last test refuses fractions: 2.5 becomes 2 as an int, which differs. It follows the range
  // test so that a huge number is never cast.
  if (!ParseNumber(text, value) || value < 1 || value > choices ||
      value != static_cast<int>(value)) {
    throw UsageError("--streamer wants a stream server from 1 to " + std::to_string(choices) +
                     " (the entries of the add-on's stream-server setting), not \"" + text + "\"");
  }
  return static_cast<int>(value);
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

AddonSettings SettingsFromArgs(const ParsedArgs& args, const AddonLocation& location) {
  AddonSettings settings;
  settings.login = Login(args);
  settings.timeshift = args.Has("--timeshift");
  settings.favorites = !args.Has("--no-favorites");
  // Done before ReadPassword, so a bad --streamer fails before a password is asked for.
  settings.streamer = Streamer(args, location);
  settings.password = ReadPassword(args.Text("--password-file"), settings.login);
  return settings;
}

std::unique_ptr<AddonSession> OpenSession(const ParsedArgs& args) {
  AddonLocation location = LocationFromArgs(args);
  // A missing library is told before the password is asked for.
  auto session = std::make_unique<AddonSession>(location);
  AddonSettings settings = SettingsFromArgs(args, location);
  session->CreateOrThrow(settings);
  if (settings.streamer > 0)
    ConfirmStreamer(settings, settings.streamer);
  return session;
}
