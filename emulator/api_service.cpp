/*
 * Answers API requests with JSON bodies. Call looks the function name up in a table, checks the
 * session cookie where the entry demands it, and runs the handler. A client must log in first and
 * send back the cookie that Login names, since the other functions refuse to run without a valid
 * session. Handlers check their parameters before they ask the catalogue, guide or token store for
 * data. The streamer number is the one setting kept here, shared by all sessions.
 */
#include "api_service.h"

#include <cctype>
#include <climits>

#include "json_text.h"

namespace {

ApiReply Ok(std::string body) {
  return ApiReply{std::move(body), 0, ""};
}

// The code and message go out twice: in the body for the client, and beside it for Call's session
// check and the log.
ApiReply Fail(int code, const std::string& message) {
  return ApiReply{ErrorEnvelope(code, message), code, message};
}

// Null means the parameter is absent, which differs from present but empty. The pointer leads into
// params and lives no longer than that entry.
const std::string* Param(const QueryParams& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

bool IntParam(const QueryParams& params, const std::string& name, int64_t* value) {
  const std::string* text = Param(params, name);
  return text && ParseDecimal(*text, value);
}

}  // namespace

bool ParseDecimal(const std::string& text, int64_t* value) {
  size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
  // Refuses empty text and a lone "-". The limit counts the minus too, and 18 digits always fit in
  // 64 bits, so std::stoll below cannot overflow.
  if (text.size() == first || text.size() > 18) {
    return false;
  }
  for (size_t i = first; i < text.size(); ++i) {
    // The cast matters: std::isdigit is undefined for a negative char, such as a non-ASCII byte
    // may be.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  *value = std::stoll(text);
  return true;
}

std::string CookieValue(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) {
      end = header.size();
    }
    size_t begin = header.find_first_not_of(' ', at);
    size_t equals = header.find('=', begin);
    // In "a=1; b=2" the search for b skips the part ending at 3, then finds begin 5 and equals 6
    // and returns "2". Testing begin first keeps compare from throwing on a blank tail, and equals
    // < end stops a part without "=" from borrowing the next one's.
    if (begin < end && equals < end && header.compare(begin, equals - begin, name) == 0) {
      return header.substr(equals + 1, end - equals - 1);
    }
    at = end + 1;
  }
  return "";
}

// The catalogue, guide, sessions and tokens are held by reference, so they must outlive this
// object. Only login is open without a session, as it is what creates one.
ApiService::ApiService(Account account, const Catalogue& catalogue, const Guide& guide,
                       SessionStore& sessions, StreamTokens& tokens)
    : m_account(std::move(account)),
      m_catalogue(catalogue),
      m_guide(guide),
      m_sessions(sessions),
      m_tokens(tokens),
      m_functions{{"login", {&ApiService::Login, false}},
                  {"logout", {&ApiService::Logout, true}},
                  {"settings", {&ApiService::Settings, true}},
                  {"settings_set", {&ApiService::SettingsSet, true}},
                  {"channel_list", {&ApiService::ChannelList, true}},
                  {"epg3", {&ApiService::Epg3, true}},
                  {"epg", {&ApiService::Epg, true}},
                  {"get_url", {&ApiService::GetUrl, true}},
                  {"favorites", {&ApiService::Favorites, true}}} {}

ApiReply ApiService::Call(const ApiRequest& request) {
  // The name is looked up before the session is checked, so an unknown function gets its own error
  // even without a cookie.
  auto it = m_functions.find(request.function);
  if (it == m_functions.end()) {
    return Fail(api_error::kUnknownFunction, "unknown function");
  }
  if (it->second.needsSession) {
    ApiReply rejected = CheckSession(request);
    if (rejected.errorCode != 0) {
      return rejected;
    }
  }
  return (this->*it->second.handler)(request);
}

ApiReply ApiService::CheckSession(const ApiRequest& request) {
  std::string sid = CookieValue(request.cookie, kSessionCookie);
  if (sid.empty()) {
    return Fail(api_error::kSessionRejected, "no session cookie");
  }
  switch (m_sessions.Check(sid)) {
    case SessionState::kValid:
      // An empty reply has errorCode 0, which Call takes as leave to run the handler.
      return ApiReply{};
    case SessionState::kExpired:
      return Fail(api_error::kSessionRejected, "session expired");
    default:
      return Fail(api_error::kSessionRejected, "unknown session");
  }
}

ApiReply ApiService::Login(const ApiRequest& request) {
  const std::string* login = Param(request.params, "login");
  const std::string* pass = Param(request.params, "pass");
  if (!login || !pass || *login != m_account.login || *pass != m_account.password) {
    return Fail(api_error::kWrongAccount, "wrong login or password");
  }
  std::string body =
      "{\"sid\": \"" + m_sessions.Open() + "\", \"sid_name\": \"" + kSessionCookie + "\"}";
  return Ok(body);
}

ApiReply ApiService::Logout(const ApiRequest& request) {
  m_sessions.Close(CookieValue(request.cookie, kSessionCookie));
  return Ok("{}");
}

ApiReply ApiService::Settings(const ApiRequest&) {
  return Ok("{\"settings\": {\"streamer\": \"" + std::to_string(m_streamer) +
            "\", \"timezone\": \"+0300\", \"bitrate\": \"1500\", \"parental_pass\": 0}}");
}

ApiReply ApiService::SettingsSet(const ApiRequest& request) {
  int64_t streamer = 0;
  if (!IntParam(request.params, "streamer", &streamer) || streamer < 1 || streamer > 99) {
    return Fail(api_error::kBadParameter, "streamer must be a number from 1 to 99");
  }
  // Stored only after the range check, so a refused request leaves the previous number in place.
  m_streamer = static_cast<int>(streamer);
  return Ok("{\"settings\": {\"streamer\": " + std::to_string(streamer) + "}}");
}

ApiReply ApiService::ChannelList(const ApiRequest&) {
  return Ok(m_catalogue.ChannelListJson());
}

ApiReply ApiService::Epg3(const ApiRequest& request) {
  int64_t dtime = 0;
  int64_t period = 0;
  if (!IntParam(request.params, "dtime", &dtime) || dtime < 0 || dtime > INT_MAX) {
    return Fail(api_error::kBadParameter, "dtime must be seconds since 1970");
  }
  if (!IntParam(request.params, "period", &period) || period < 1 || period > 24) {
    return Fail(api_error::kBadParameter, "period must be 1 to 24 hours");
  }
  return Ok(m_guide.Epg3Json(m_catalogue.Ids(), dtime, static_cast<int>(period)));
}

ApiReply ApiService::Epg(const ApiRequest& request) {
  int id = 0;
  ApiReply error;
  // The channel is checked before the day, so a request with both wrong reports the channel.
  if (!ChannelParam(request, &id, &error)) {
    return error;
  }
  const std::string* dayText = Param(request.params, "day");
  int64_t day = 0;
  if (!dayText || !ParseUtcDay(*dayText, &day)) {
    return Fail(api_error::kBadParameter, "day must be a ddmmyy date");
  }
  return Ok(m_guide.DayJson(id, day));
}

ApiReply ApiService::GetUrl(const ApiRequest& request) {
  int id = 0;
  ApiReply error;
  if (!ChannelParam(request, &id, &error)) {
    return error;
  }
  // A seven-letter scheme and player options after a blank, as the service sends them.
  std::string url = "http/ts://" + request.streamHost + "/stream/" + std::to_string(id) +
                    "?token=" + m_tokens.Issue(id) + " :http-caching=1000 :no-video-title";
  std::string body = "{\"url\": ";
  AppendJsonString(body, url);
  return Ok(body + "}");
}

ApiReply ApiService::Favorites(const ApiRequest&) {
  return Ok(m_catalogue.FavoritesJson());
}

bool ApiService::ChannelParam(const ApiRequest& request, int* id, ApiReply* error) const {
  int64_t cid = 0;
  if (!IntParam(request.params, "cid", &cid)) {
    *error = Fail(api_error::kBadParameter, "cid must be a channel id");
    return false;
  }
  // The range is tested before the cast, or an id such as 4294967297 could be cut down to 1 and
  // pass for a real channel.
  if (cid < INT_MIN || cid > INT_MAX || !m_catalogue.Has(static_cast<int>(cid))) {
    *error = Fail(api_error::kUnknownChannel, "no such channel");
    return false;
  }
  *id = static_cast<int>(cid);
  return true;
}
