#include "gateway_routes.h"

#include <httplib.h>

#include "connection_gate.h"
#include "formats.h"
#include "home_page.h"
#include "page_assets.h"
#include "served_guide.h"
#include "status_page.h"
#include "tuner_pool.h"
#include "viewer_book.h"
#include "watch_page.h"

namespace {

using httplib::Request;
using httplib::Response;

const char kTextType[] = "text/plain; charset=utf-8";
const char kXmlType[] = "application/xml; charset=utf-8";  // not re-compressed by the server
const char kJsonType[] = "application/json; charset=utf-8";
const size_t kProvideStep = 1 << 20;
// Set on a stream request whose Range asked for more than the whole stream.
const char kRangeRefused[] = "X-Gateway-Range-Refused";

void Text(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", kTextType);
}

// The base of the URLs handed out: --public-url, else the address this connection reached
// (never the client's Host, which a page elsewhere could choose).
GatewayAddress AddressFor(const Request& req, const GatewayContext& context) {
  std::string base = context.options.publicUrl;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  if (base.empty()) {
    std::string address = req.local_addr;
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
  if (req.has_param("token"))
    return req.get_param_value("token");
  if (req.has_header("X-Token"))
    return req.get_header_value("X-Token");
  std::string authorization = req.get_header_value("Authorization");
  if (authorization.compare(0, 7, "Bearer ") == 0)
    return authorization.substr(7);
  return std::string();
}

// Compares in time that does not depend on where the texts differ.
bool SameSecret(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  return difference == 0;
}

// An Accept-Encoding value without its "br".
std::string WithoutBrotli(const std::string& accepted) {
  std::string out;
  size_t start = 0;
  while (start <= accepted.size()) {
    size_t end = std::min(accepted.find(',', start), accepted.size());
    std::string item = accepted.substr(start, end - start);
    size_t first = item.find_first_not_of(" \t");
    std::string name = first == std::string::npos ? "" : item.substr(first, item.find(';') - first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
      name.pop_back();
    if (!name.empty() && name != "br")
      out += (out.empty() ? "" : ",") + item;
    start = end + 1;
  }
  return out;
}

bool AcceptsGzip(const Request& req) {
  return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

// Serves part of a shared document without copying it into the response.
void ServeShared(Response& res, std::shared_ptr<const GuideDocuments> documents,
                 const std::string GuideDocuments::*member, const char* type) {
  const std::string& body = (*documents).*member;
  res.set_content_provider(
      body.size(), type, [documents, &body](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body.data() + offset, std::min(length, kProvideStep));
      });
}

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

// `given`: the channel's id, or its number for HDHomeRun's /auto/vNUMBER (a TV channel).
void ServeStream(const Request& req, Response& res, GatewayContext& context,
                 const std::string& given, bool byNumber) {
  // A live stream has no length, so a Range (ffmpeg 7 asks for "bytes=0-") is ignored and the
  // stream answered whole, as HTTP allows; cpp-httplib 0.18 would answer 416 for it. The request
  // is cpp-httplib's own, not const, object.
  const_cast<Request&>(req).ranges.clear();
  uint32_t wanted = 0;
  std::shared_ptr<const GuideDocuments> documents = context.guide.Current();
  const LineupChannel* channel = nullptr;
  if (ParseUid(given, wanted) && documents) {
    if (!byNumber) {
      channel = documents->snapshot->lineup.Find(wanted);
    } else {
      for (const LineupChannel& candidate : documents->snapshot->lineup.channels) {
        if (!candidate.radio && candidate.number == wanted) {
          channel = &candidate;
          break;
        }
      }
    }
  }
  if (channel == nullptr) {
    if (byNumber)
      res.set_header("X-HDHomeRun-Error", "801");  // unknown channel
    Text(res, 404,
         "no channel " + std::string(byNumber ? "numbered " : "") + "\"" + given.substr(0, 40) +
             "\" (the playlist at /playlist.m3u lists them)");
    return;
  }
  const uint32_t uid = channel->uid;
  // HDHomeRun's ?duration=SECONDS: the stream ends after that long (recorders ask for it).
  int64_t duration = 0;
  if (req.has_param("duration")) {
    uint32_t seconds = 0;
    if (!ParseUid(req.get_param_value("duration"), seconds) || seconds > kLongestDuration) {
      Text(res, 400, "duration takes whole seconds from 1 to " + std::to_string(kLongestDuration));
      return;
    }
    duration = seconds;
  }
  // A live stream has no length and no byte positions: a range from 0 is the whole stream,
  // any other is refused, and HEAD tells neither a length nor ranges.
  res.set_header("Accept-Ranges", "none");
  if (req.has_header(kRangeRefused)) {
    res.set_header("Content-Range", "bytes */*");
    Text(res, 416, "a live stream has no byte positions: ask for it from the start");
    return;
  }
  if (req.method == "HEAD") {
    res.set_content_provider(
        "video/mp2t", [](size_t, httplib::DataSink&) { return false; }, [](bool) {});
    return;
  }
  std::vector<uint32_t> busy;
  // One client: one address and the token it gave; its next channel takes its tuner over.
  std::string client = ViewerAddress(req.remote_addr) + " " + GivenToken(req);
  auto seat =
      std::make_shared<TunerPool::Seat>(context.tuners.Join(uid, channel->radio, client, busy));
  if (!seat->tuner) {
    ++context.refused;
    res.set_header("Retry-After", "30");
    if (!busy.empty())
      res.set_header("X-HDHomeRun-Error", "805");  // all tuners in use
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
  std::shared_ptr<void> seen = context.viewers.Add(uid, req.remote_addr);
  context.log("channel " + std::to_string(uid) + ": a viewer joined from " + req.remote_addr);
  // No chunk framing: the stream is the body until the connection closes, as a tuner sends it,
  // and each write hands the shared chunk to the socket without a copy.
  using Clock = std::chrono::steady_clock;
  Clock::time_point ends =
      duration > 0 ? Clock::now() + std::chrono::seconds(duration) : Clock::time_point::max();
  res.set_content_provider(
      "video/mp2t",
      [seat, ends, &context](size_t, httplib::DataSink& sink) {
        Chunk chunk;
        while (!context.stopping) {
          Clock::time_point now = Clock::now();
          if (now >= ends)
            break;
          auto wait = std::min<Clock::duration>(std::chrono::milliseconds(200), ends - now);
          switch (seat->viewer->Pop(chunk, std::chrono::ceil<std::chrono::milliseconds>(wait))) {
            case Viewer::Next::kChunk:
              return sink.write(chunk->data(), chunk->size());
            case Viewer::Next::kEnded:
              sink.done();
              return true;
            case Viewer::Next::kWaiting:
              if (!sink.is_writable())
                return false;
              break;
          }
        }
        sink.done();
        return true;
      },
      [seat, seen, uid, &context](bool) {
        bool dropped = seat->viewer->Dropped();
        bool cut = seat->viewer->WasCut();
        context.tuners.Leave(*seat);
        context.log("channel " + std::to_string(uid) + ": a viewer " +
                    (dropped ? "fell too far behind and was dropped"
                     : cut   ? "changed channel"
                             : "left"));
      });
}

// The pages for people are functions of the gateway's state and the request; the token goes
// into their addresses only when the visitor presented it.
PageRequest PageRequestFor(const Request& req, const GatewayContext& context) {
  PageRequest page{AddressFor(req, context), req.get_header_value("If-None-Match"), time(nullptr)};
  if (page.address.token.empty() || !SameSecret(GivenToken(req), page.address.token))
    page.address.token.clear();
  return page;
}

void Send(Response& res, const PageReply& reply) {
  res.status = reply.status;
  for (const auto& header : reply.headers)
    res.set_header(header.first, header.second);
  res.set_content(reply.body, reply.type);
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

void InstallRoutes(GatewayServer& server, GatewayContext& context) {
  server.setupRequest = [](Request& req) {
    // cpp-httplib compresses with brotli at its slowest setting whenever a client accepts it
    // (0.4 s for the 280 kB page of 1000 channels, 10 ms with gzip): browsers get gzip.
    auto encodings = req.headers.equal_range("Accept-Encoding");
    for (auto it = encodings.first; it != encodings.second; ++it)
      it->second = WithoutBrotli(it->second);
    // HDHomeRun clients post their scan with no body and no length.
    if (req.method == "POST" && !req.has_header("Content-Length") &&
        !req.has_header("Transfer-Encoding"))
      req.headers.emplace("Content-Length", "0");
    bool refused = false;
    bool stream = req.path.compare(0, 8, "/stream/") == 0 || req.path.compare(0, 7, "/auto/v") == 0;
    if (stream && !req.ranges.empty()) {
      refused = req.ranges.size() != 1 || req.ranges[0].first != 0 || req.ranges[0].second != -1;
      req.ranges.clear();
    }
    auto own = req.headers.equal_range(kRangeRefused);
    req.headers.erase(own.first, own.second);
    if (refused)
      req.headers.emplace(kRangeRefused, "1");
  };
  server.set_pre_routing_handler([&context](const Request& req, Response& res) {
    bool post = req.method == "POST" && req.path == "/lineup.post";
    if (req.method != "GET" && req.method != "HEAD" && !post) {
      res.set_header("Allow", "GET, HEAD");
      Text(res, 405, "only GET and HEAD are served here");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string host = req.get_header_value("Host");
    if (!context.access.OwnHost(host)) {
      ++context.refusedHosts;
      Text(res, 403,
           "this gateway answers requests for its own names only, not \"" + host.substr(0, 80) +
               "\"; start pvr-host serve with --public-url http://NAME:PORT to use NAME");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (context.access.Allowed(req.remote_addr))
      return httplib::Server::HandlerResponse::Unhandled;
    if (!context.options.token.empty()) {
      if (SameSecret(GivenToken(req), context.options.token))
        return httplib::Server::HandlerResponse::Unhandled;
      Text(res, 401,
           "this gateway wants its token: add ?token=TOKEN to the URL or send it in "
           "an X-Token header");
      return httplib::Server::HandlerResponse::Handled;
    }
    ++context.refusedAddresses;
    Text(res, 403,
         "this gateway does not serve " + req.remote_addr +
             "; start pvr-host serve with --allow NETWORK (such as --allow 192.168.1.0/24) or "
             "--token T");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const Request& req, Response& res) {
        if (!res.body.empty())
          return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 404)
          Text(res, 404, "no such path: " + req.path.substr(0, 80) + " (/ lists the paths)");
        else
          Text(res, res.status, "request refused (" + std::to_string(res.status) + ")");
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.Get("/", [&context](const Request& req, Response& res) {
    // Scripts (curl) that read the paths list keep it; browsers ask for HTML.
    res.set_header("Vary", "Accept");
    if (req.get_header_value("Accept").find("text/html") == std::string::npos)
      res.set_content(kIndex, kTextType);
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
               res.set_content(M3uPlaylist(docs->snapshot->lineup, AddressFor(req, context)),
                               "audio/x-mpegurl; charset=utf-8");
             }));
  server.Get("/epg.xml", withGuide([](const Request& req, Response& res,
                                      std::shared_ptr<const GuideDocuments> docs) {
               res.set_header("Vary", "Accept-Encoding");
               if (AcceptsGzip(req) && !docs->xmlGz.empty()) {
                 res.set_header("Content-Encoding", "gzip");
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
    res.set_content(
        HdhrDiscover(AddressFor(req, context), context.tuners.Capacity(), context.deviceId),
        kJsonType);
  });
  server.Get("/lineup.json", withGuide([&context](const Request& req, Response& res,
                                                  std::shared_ptr<const GuideDocuments> docs) {
               res.set_content(HdhrLineup(docs->snapshot->lineup, AddressFor(req, context)),
                               kJsonType);
             }));
  // Clients start a channel scan before reading the lineup; the lineup is always complete.
  server.Post("/lineup.post", [](const Request& req, Response& res) {
    std::string scan = req.get_param_value("scan");
    if (scan == "start" || scan == "abort" || req.has_param("favorite")) {
      res.status = 200;
      return;
    }
    Text(res, 400, "lineup.post takes scan=start or scan=abort");
  });
  server.Get("/lineup_status.json",
             [](const Request&, Response& res) { res.set_content(HdhrLineupStatus(), kJsonType); });
  server.Get("/device.xml", [&context](const Request& req, Response& res) {
    res.set_content(HdhrDeviceXml(AddressFor(req, context), context.deviceId, context.deviceUuid),
                    kXmlType);
  });
  server.Get("/status", [&context](const Request& req, Response& res) {
    std::string format = req.get_param_value("format");
    bool html = format == "html" ||
                (format.empty() && req.get_header_value("Accept").find("text/html") == 0);
    if (html)
      res.set_content(StatusHtml(context), "text/html; charset=utf-8");
    else
      res.set_content(StatusJson(context), kJsonType);
  });
  server.Get(R"(/stream/([^/]*))", [&context](const Request& req, Response& res) {
    ServeStream(req, res, context, req.matches[1], false);
  });
  server.Get(R"(/auto/v([^/]*))", [&context](const Request& req, Response& res) {
    ServeStream(req, res, context, req.matches[1], true);
  });
  server.Get("/lineup.m3u", withGuide([&context](const Request& req, Response& res,
                                                 std::shared_ptr<const GuideDocuments> docs) {
               res.set_content(M3uPlaylist(docs->snapshot->lineup, AddressFor(req, context)),
                               "audio/x-mpegurl; charset=utf-8");
             }));
  server.Get("/lineup.xml", withGuide([&context](const Request& req, Response& res,
                                                 std::shared_ptr<const GuideDocuments> docs) {
               res.set_content(HdhrLineupXml(docs->snapshot->lineup, AddressFor(req, context)),
                               kXmlType);
             }));
}
