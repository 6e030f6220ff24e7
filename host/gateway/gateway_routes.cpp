/*
 * Answers the gateway's HTTP requests. InstallRoutes puts one gate before the handlers, which
 * checks the method, the Host, then the client's address or token. Playlist, guide and lineup
 * handlers work from the guide documents current at that moment. Streams take two steps:
 * ServeStream settles what can be told at once, then leaves joining a tuner to a function run off
 * the server's loop, whose ViewerBody feeds the client and gives the seat back when destroyed.
 * Handlers hold references to the shared GatewayContext, so it must stay alive while the server
 * works.
 */
#include "gateway_routes.h"

#include <string.h>

#include <algorithm>

#include "formats.h"
#include "home_page.h"
#include "http_server.h"
#include "page_assets.h"
#include "served_guide.h"
#include "status_page.h"
#include "tuner_pool.h"
#include "viewer_book.h"
#include "watch_page.h"

namespace {

using Request = HttpRequest;
using Response = HttpResponse;

const char kTextType[] = "text/plain; charset=utf-8";
const char kXmlType[] = "application/xml; charset=utf-8";  // not re-compressed by the server
const char kJsonType[] = "application/json; charset=utf-8";

// Adds the final newline itself, so callers pass text without one. The log line of a refused
// stream relies on this when it cuts off the last character.
void Text(Response& res, int status, const std::string& text) {
  res.status = status;
  res.SetContent(text + "\n", kTextType);
}

// The base of the URLs handed out: --public-url, else the address this connection reached
// (never the client's Host, which a page elsewhere could choose).
GatewayAddress AddressFor(const Request& req, const GatewayContext& context) {
  std::string base = context.options.publicUrl;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  if (base.empty()) {
    std::string address = req.LocalAddr();
    if (address.compare(0, 7, "::ffff:") == 0 && address.find('.') != std::string::npos)
      address = address.substr(7);
    if (address.empty() || address == "0.0.0.0" || address == "::")
      address = "127.0.0.1";
    if (address.find(':') != std::string::npos)
      address = "[" + address + "]";
    base = "http://" + address + ":" + std::to_string(context.listenPort);
  }
  return GatewayAddress{base, context.options.token};
}

std::string GivenToken(const Request& req) {
  // The first place that holds a token decides, even when its token is wrong: with ?token= in the
  // URL the headers are not looked at.
  if (req.HasParam("token"))
    return req.Param("token");
  if (req.HasHeader("X-Token"))
    return req.Header("X-Token");
  std::string authorization = req.Header("Authorization");
  if (authorization.compare(0, 7, "Bearer ") == 0)
    return authorization.substr(7);
  return std::string();
}

// Compares in time that does not depend on where the texts differ.
bool SameSecret(const std::string& given, const std::string& expected) {
  // `expected` must not be empty, as its length divides the index; both callers check that first.
  // Differences pile up with no early exit. A wrong length counts from the start, so "abab" does
  // not pass for "ab" although the repeated bytes match.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  return difference == 0;
}

// Serves part of a shared document without copying it into the response.
void ServeShared(Response& res, std::shared_ptr<const GuideDocuments> documents,
                 const std::string GuideDocuments::*member, const char* type) {
  // The response points into the document itself, so `shared` has to keep the documents alive
  // until the body is sent, even when a refresh has put newer ones in place.
  const std::string& body = (*documents).*member;
  res.sharedData = body.data();
  res.sharedSize = body.size();
  res.shared = std::move(documents);
  res.type = type;
}

// Strict decimal for ids, channel numbers and durations: no sign, no space, not 0. Ten digits are
// enough for 4294967295, and 9999999999 still fits the 64-bit sum, so the range is checked once at
// the end. `uid` is left alone on failure.
bool ParseUid(const std::string& text, uint32_t& uid) {
  if (text.empty() || text.size() > 10)
    return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0 || value > UINT32_MAX)
    return false;
  uid = static_cast<uint32_t>(value);
  return true;
}

// Channels 5 and 9 with capacity 2 give "all 2 tuners are in use (channels 5, 9)" and the advice
// --tuners 3.
std::string BusyText(const std::vector<uint32_t>& busy, int capacity) {
  std::string channels;
  for (uint32_t uid : busy)
    channels += (channels.empty() ? "" : ", ") + std::to_string(uid);
  return "all " + std::to_string(capacity) + " tuners are in use (channel" +
         (busy.size() == 1 ? " " : "s ") + channels +
         "); stop watching one of them, or start pvr-host serve with --tuners " +
         std::to_string(capacity + 1);
}

// Longest ?duration= a stream takes, in seconds.
const int64_t kLongestDuration = 86400;

// A viewer's stream: its seat's chunks as they come, until the feed ends, the viewer is dropped,
// the gateway stops or the asked duration has passed.
class ViewerBody : public HttpBodySource {
 public:
  using Clock = std::chrono::steady_clock;
  ViewerBody(std::shared_ptr<TunerPool::Seat> seat, std::shared_ptr<void> seen, uint32_t uid,
             Clock::time_point ends, GatewayContext& context)
      : m_seat(std::move(seat)),
        m_seen(std::move(seen)),
        m_uid(uid),
        m_ends(ends),
        m_context(context) {}
  // Where the last viewer's leaving waits for its tuner to stop: never on the server's loop.
  ~ViewerBody() override {
    // Both are read while the seat is still held, before Leave gives it back.
    bool dropped = m_seat->viewer->Dropped();
    bool cut = m_seat->viewer->WasCut();
    m_context.tuners.Leave(*m_seat);
    m_context.log("channel " + std::to_string(m_uid) + ": a viewer " +
                  (dropped ? "fell too far behind and was dropped"
                   : cut   ? "changed channel"
                           : "left"));
  }

  void SetWake(std::function<void()> wake) override { m_seat->viewer->SetWake(std::move(wake)); }

  // Fetches a chunk only when the one in hand is used up, so a chunk may take several calls: 20000
  // bytes into a 16384-byte buffer go as 16384 and 3616. Returns 0 when nothing has come yet, with
  // the wake function to tell of more, and -1 at the end.
  ssize_t Read(char* buffer, size_t size) override {
    // Checked before the chunk in hand, so a stop or the end of the duration leaves the rest of it
    // unsent.
    if (m_context.stopping || Clock::now() >= m_ends)
      return -1;
    if (!m_chunk || m_offset == m_chunk->size()) {
      switch (m_seat->viewer->TryPop(m_chunk)) {
        case Viewer::Next::kChunk:
          m_offset = 0;
          break;
        case Viewer::Next::kWaiting:
          return 0;
        case Viewer::Next::kEnded:
          return -1;
      }
    }
    size_t length = std::min(size, m_chunk->size() - m_offset);
    memcpy(buffer, m_chunk->data() + m_offset, length);
    m_offset += length;
    return static_cast<ssize_t>(length);
  }

 private:
  const std::shared_ptr<TunerPool::Seat> m_seat;
  const std::shared_ptr<void> m_seen;
  const uint32_t m_uid;
  const Clock::time_point m_ends;
  GatewayContext& m_context;
  Chunk m_chunk;
  size_t m_offset = 0;
};

// What a HEAD of a stream gets: its headers, no length.
class NoBody : public HttpBodySource {
 public:
  void SetWake(std::function<void()>) override {}
  ssize_t Read(char*, size_t) override { return -1; }
};

// A live stream has no length and no byte positions: a range from 0 is the whole stream (ffmpeg 7
// asks for "bytes=0-"), any other is refused.
bool WholeStreamRange(const std::string& range) {
  // Case and blanks do not count: "Bytes = 0-" becomes "bytes=0-" and passes, "bytes=0-499" does
  // not. An empty text, as without a Range header, passes too.
  std::string compact;
  for (char c : range)
    if (c != ' ' && c != '\t')
      compact += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return compact.empty() || compact == "bytes=0-";
}

// `given`: the channel's id, or its number for HDHomeRun's /auto/vNUMBER (a TV channel).
void ServeStream(const Request& req, Response& res, GatewayContext& context,
                 const std::string& given, bool byNumber) {
  uint32_t wanted = 0;
  // Held to the end of this function, because `channel` points into its lineup and a refresh may
  // replace the current documents meanwhile.
  std::shared_ptr<const GuideDocuments> documents = context.guide.Current();
  const LineupChannel* channel = nullptr;
  if (ParseUid(given, wanted) && documents) {
    if (!byNumber) {
      channel = documents->snapshot->lineup.Find(wanted);
    } else {
      // The first TV channel with the number wins; a radio channel with the same number is passed
      // over.
      for (const LineupChannel& candidate : documents->snapshot->lineup.channels) {
        if (!candidate.radio && candidate.number == wanted) {
          channel = &candidate;
          break;
        }
      }
    }
  }
  // Also reached when the text is no valid number or the guide has not been read yet.
  if (channel == nullptr) {
    if (byNumber)
      res.SetHeader("X-HDHomeRun-Error", "801");  // unknown channel
    Text(res, 404,
         "no channel " + std::string(byNumber ? "numbered " : "") + "\"" + given.substr(0, 40) +
             "\" (the playlist at /playlist.m3u lists them)");
    return;
  }
  // Copied, because the tuning step runs after this function has let go of the documents.
  const uint32_t uid = channel->uid;
  const bool radio = channel->radio;
  // HDHomeRun's ?duration=SECONDS: the stream ends after that long (recorders ask for it).
  int64_t duration = 0;
  if (req.HasParam("duration")) {
    uint32_t seconds = 0;
    // ParseUid serves for seconds too: it turns away 0, signs and fractions. 86400 passes, 86401
    // gets a 400.
    if (!ParseUid(req.Param("duration"), seconds) || seconds > kLongestDuration) {
      Text(res, 400, "duration takes whole seconds from 1 to " + std::to_string(kLongestDuration));
      return;
    }
    duration = seconds;
  }
  // HEAD tells neither a length nor ranges.
  res.SetHeader("Accept-Ranges", "none");
  if (!WholeStreamRange(req.Header("Range"))) {
    res.SetHeader("Content-Range", "bytes */*");
    Text(res, 416, "a live stream has no byte positions: ask for it from the start");
    return;
  }
  // After the checks, so HEAD gets the same 404, 400 or 416 as GET; before joining, so it takes no
  // tuner.
  if (req.method == "HEAD") {
    res.type = "video/mp2t";
    res.source = std::make_shared<NoBody>();
    return;
  }
  // One client: one address and the token it gave; its next channel takes its tuner over.
  std::string client = ViewerAddress(req.remoteAddr) + " " + GivenToken(req);
  std::string remote = req.remoteAddr;
  // Tuning waits (for a worker, for a seat): off the server's loop.
  res.later = [&context, uid, radio, duration, client, remote](Response& res) {
    std::vector<uint32_t> busy;
    // A seat without a tuner is a refusal: no thread could be started, the gateway is stopping
    // (`busy` is empty), or the tuners are taken and `busy` names their channels.
    auto seat = std::make_shared<TunerPool::Seat>(context.tuners.Join(uid, radio, client, busy));
    res.SetHeader("Accept-Ranges", "none");
    if (!seat->tuner) {
      ++context.refused;
      res.SetHeader("Retry-After", "30");
      if (!busy.empty())
        res.SetHeader("X-HDHomeRun-Error", "805");  // all tuners in use
      Text(res, 503,
           seat->noThread
               ? "the gateway cannot start a thread for this channel now; try again shortly"
           : busy.empty() ? "the gateway is stopping"
                          : BusyText(busy, context.tuners.Capacity()));
      context.log("channel " + std::to_string(uid) +
                  " refused: " + res.body.substr(0, res.body.size() - 1));
      return;
    }
    ++context.viewersServed;
    std::shared_ptr<void> seen = context.viewers.Add(uid, remote);
    context.log("channel " + std::to_string(uid) + ": a viewer joined from " + remote);
    using Clock = ViewerBody::Clock;
    // Counted from when the seat is there, so time spent tuning does not shorten the stream.
    // Without a duration the end is a time that never comes.
    Clock::time_point ends =
        duration > 0 ? Clock::now() + std::chrono::seconds(duration) : Clock::time_point::max();
    res.type = "video/mp2t";
    // The body holds the seat and the viewer entry from here on; its destruction, however the
    // stream ended, is what leaves the tuner.
    res.source = std::make_shared<ViewerBody>(seat, std::move(seen), uid, ends, context);
  };
}

// The pages for people are functions of the gateway's state and the request; the token goes
// into their addresses only when the visitor presented it.
PageRequest PageRequestFor(const Request& req, const GatewayContext& context) {
  PageRequest page{AddressFor(req, context), req.Header("If-None-Match"), time(nullptr)};
  // The emptiness test must come first, as SameSecret cannot take an empty expected text. A
  // visitor let in by address alone gets pages without the token.
  if (page.address.token.empty() || !SameSecret(GivenToken(req), page.address.token))
    page.address.token.clear();
  return page;
}

void Send(Response& res, const PageReply& reply) {
  res.status = reply.status;
  for (const auto& header : reply.headers)
    res.SetHeader(header.first, header.second);
  res.SetContent(reply.body, reply.type);
}

const char kIndex[] =
    "Zarvo.TV gateway\n\n"
    "/playlist.m3u        the channels as an M3U playlist\n"
    "/epg.xml             the guide as XMLTV (also /epg.xml.gz)\n"
    "/stream/ID           a channel's live stream (MPEG-TS)\n"
    "/discover.json       HDHomeRun discovery (also /lineup.json, /lineup.xml,\n"
    "                     /lineup.m3u, /lineup_status.json, /device.xml, /auto/vNUMBER)\n"
    "/status              tuners, viewers and the guide (JSON; ?format=html for a page)\n";

}  // namespace

void InstallRoutes(HttpServer& server, GatewayContext& context) {
  // True means the gate has answered and no handler runs; false lets the request on. The Host is
  // checked before the address, so a loopback client has to pass that test too.
  server.SetGate([&context](const Request& req, Response& res) {
    bool post = req.method == "POST" && req.path == "/lineup.post";
    if (req.method != "GET" && req.method != "HEAD" && !post) {
      res.SetHeader("Allow", "GET, HEAD");
      Text(res, 405, "only GET and HEAD are served here");
      return true;
    }
    std::string host = req.Header("Host");
    if (!context.access.OwnHost(host)) {
      ++context.refusedHosts;
      Text(res, 403,
           "this gateway answers requests for its own names only, not \"" + host.substr(0, 80) +
               "\"; start pvr-host serve with --public-url http://NAME:PORT to use NAME");
      return true;
    }
    // An allowed address needs no token. For others a configured token decides, with 401 when it
    // is absent or wrong; with none configured there is nothing to present, so the answer is 403.
    if (context.access.Allowed(req.remoteAddr))
      return false;
    if (!context.options.token.empty()) {
      if (SameSecret(GivenToken(req), context.options.token))
        return false;
      Text(res, 401,
           "this gateway wants its token: add ?token=TOKEN to the URL or send it in "
           "an X-Token header");
      return true;
    }
    ++context.refusedAddresses;
    Text(res, 403,
         "this gateway does not serve " + req.remoteAddr +
             "; start pvr-host serve with --allow NETWORK (such as --allow 192.168.1.0/24) or "
             "--token T");
    return true;
  });
  server.SetNotFound([](const Request& req, Response& res) {
    Text(res, 404, "no such path: " + req.path.substr(0, 80) + " (/ lists the paths)");
  });

  server.Get("/", [&context](const Request& req, Response& res) {
    // Scripts (curl) that read the paths list keep it; browsers ask for HTML.
    res.SetHeader("Vary", "Accept");
    if (req.Header("Accept").find("text/html") == std::string::npos)
      res.SetContent(kIndex, kTextType);
    else
      Send(res, HomePage(ViewOf(context), PageRequestFor(req, context)));
  });
  server.Get("/now.json", [&context](const Request& req, Response& res) {
    Send(res, NowJson(ViewOf(context), PageRequestFor(req, context)));
  });
  server.Get(R"(/watch/([^/]*))", [&context](const Request& req, Response& res) {
    Send(res, WatchPage(ViewOf(context), PageRequestFor(req, context), req.matches[1]));
  });
  server.Get(R"(/assets/([^/]*))", [&context](const Request& req, Response& res) {
    Send(res, AssetReply(req.matches[1], PageRequestFor(req, context)));
  });
  // Wraps handlers that need the guide: the documents are fetched once per request, so one answer
  // does not mix two readings, and the handler can count on them not being null.
  auto withGuide = [&context](auto serve) {
    return [&context, serve](const Request& req, Response& res) {
      std::shared_ptr<const GuideDocuments> documents = context.guide.Current();
      if (!documents) {
        Text(res, 503, "the channels and guide are not read yet; try again shortly");
        return;
      }
      serve(req, res, documents);
    };
  };
  server.Get("/playlist.m3u", withGuide([&context](const Request& req, Response& res,
                                                   std::shared_ptr<const GuideDocuments> docs) {
               // Written anew for each request, since its URLs hold the address that connection
               // reached. XmltvGuide takes no address, which is why the guide can be sent from a
               // shared copy.
               res.SetContent(M3uPlaylist(docs->snapshot->lineup, AddressFor(req, context)),
                              "audio/x-mpegurl; charset=utf-8");
             }));
  server.Get("/epg.xml", withGuide([](const Request& req, Response& res,
                                      std::shared_ptr<const GuideDocuments> docs) {
               res.SetHeader("Vary", "Accept-Encoding");
               // Without a compressed copy the plain one goes out, even to a client that takes
               // gzip. Both share one URL, so Vary is set for either.
               if (AcceptsGzip(req) && !docs->xmlGz.empty()) {
                 res.SetHeader("Content-Encoding", "gzip");
                 ServeShared(res, docs, &GuideDocuments::xmlGz, kXmlType);
               } else {
                 ServeShared(res, docs, &GuideDocuments::xml, kXmlType);
               }
             }));
  server.Get("/epg.xml.gz", withGuide([](const Request&, Response& res,
                                         std::shared_ptr<const GuideDocuments> docs) {
               ServeShared(res, docs, &GuideDocuments::xmlGz, "application/gzip");
             }));
  server.Get("/discover.json", [&context](const Request& req, Response& res) {
    res.SetContent(
        HdhrDiscover(AddressFor(req, context), context.tuners.Capacity(), context.deviceId),
        kJsonType);
  });
  server.Get("/lineup.json", withGuide([&context](const Request& req, Response& res,
                                                  std::shared_ptr<const GuideDocuments> docs) {
               res.SetContent(HdhrLineup(docs->snapshot->lineup, AddressFor(req, context)),
                              kJsonType);
             }));
  // Clients start a channel scan before reading the lineup; the lineup is always complete.
  server.Post("/lineup.post", [](const Request& req, Response& res) {
    // Nothing is scanned: start, abort and any favorite parameter get an empty 200, the rest a
    // 400.
    std::string scan = req.Param("scan");
    if (scan == "start" || scan == "abort" || req.HasParam("favorite")) {
      res.status = 200;
      return;
    }
    Text(res, 400, "lineup.post takes scan=start or scan=abort");
  });
  server.Get("/lineup_status.json",
             [](const Request&, Response& res) { res.SetContent(HdhrLineupStatus(), kJsonType); });
  server.Get("/device.xml", [&context](const Request& req, Response& res) {
    res.SetContent(HdhrDeviceXml(AddressFor(req, context), context.deviceId, context.deviceUuid),
                   kXmlType);
  });
  server.Get("/status", [&context](const Request& req, Response& res) {
    std::string format = req.Param("format");
    // An explicit format wins: ?format=json gives JSON in a browser too. Without one, only an
    // Accept that begins with text/html gets the page; a client that lists it later gets JSON.
    bool html = format == "html" || (format.empty() && req.Header("Accept").find("text/html") == 0);
    if (html)
      res.SetContent(StatusHtml(context), "text/html; charset=utf-8");
    else
      res.SetContent(StatusJson(context), kJsonType);
  });
  server.Get(R"(/stream/([^/]*))", [&context](const Request& req, Response& res) {
    ServeStream(req, res, context, req.matches[1], false);
  });
  // The v stays outside the match: /auto/v101 looks for the TV channel numbered 101, while
  // /stream/101 looks for the id 101.
  server.Get(R"(/auto/v([^/]*))", [&context](const Request& req, Response& res) {
    ServeStream(req, res, context, req.matches[1], true);
  });
  // The same playlist as /playlist.m3u, under the name that goes with the other lineup paths.
  server.Get("/lineup.m3u", withGuide([&context](const Request& req, Response& res,
                                                 std::shared_ptr<const GuideDocuments> docs) {
               res.SetContent(M3uPlaylist(docs->snapshot->lineup, AddressFor(req, context)),
                              "audio/x-mpegurl; charset=utf-8");
             }));
  server.Get("/lineup.xml", withGuide([&context](const Request& req, Response& res,
                                                 std::shared_ptr<const GuideDocuments> docs) {
               res.SetContent(HdhrLineupXml(docs->snapshot->lineup, AddressFor(req, context)),
                              kXmlType);
             }));
}
