#include "gateway_routes.h"

#include <httplib.h>

#include "formats.h"
#include "guide_cache.h"
#include "status_page.h"
#include "tuner_pool.h"

namespace {

using httplib::Request;
using httplib::Response;

const char kTextType[] = "text/plain; charset=utf-8";
const char kXmlType[] = "application/xml; charset=utf-8";  // not re-compressed by the server
const char kJsonType[] = "application/json; charset=utf-8";
const size_t kProvideStep = 1 << 20;

void Text(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", kTextType);
}

bool IsHostText(const std::string& host) {
  if (host.empty() || host.size() > 255)
    return false;
  for (char c : host) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' &&
        c != ']')
      return false;
  }
  return true;
}

// The address the client used to reach us, so that the URLs we hand out work from where it is.
GatewayAddress AddressFor(const Request& req, const GatewayContext& context) {
  std::string host = req.get_header_value("Host");
  if (!IsHostText(host)) {
    std::string address = context.options.address;
    if (address == "0.0.0.0" || address == "::")
      address = "127.0.0.1";
    host = address + ":" + std::to_string(context.listenPort);
  }
  return GatewayAddress{"http://" + host, context.options.token};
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

void ServeStream(const Request& req, Response& res, GatewayContext& context) {
  // A live stream has no length, so a Range (ffmpeg 7 asks for "bytes=0-") is ignored and the
  // stream answered whole, as HTTP allows; cpp-httplib 0.18 would answer 416 for it. The request
  // is cpp-httplib's own, not const, object.
  const_cast<Request&>(req).ranges.clear();
  uint32_t uid = 0;
  std::shared_ptr<const GuideDocuments> documents = context.guide.Current();
  const LineupChannel* channel = nullptr;
  if (ParseUid(req.matches[1], uid) && documents)
    channel = documents->snapshot->lineup.Find(uid);
  if (channel == nullptr) {
    Text(res, 404,
         "no channel \"" + std::string(req.matches[1]).substr(0, 40) +
             "\" (the playlist at /playlist.m3u lists them)");
    return;
  }
  if (req.method == "HEAD") {
    res.set_header("Content-Type", "video/mp2t");
    return;
  }
  std::vector<uint32_t> busy;
  auto seat = std::make_shared<TunerPool::Seat>(context.tuners.Join(uid, channel->radio, busy));
  if (!seat->tuner) {
    ++context.refused;
    res.set_header("Retry-After", "30");
    Text(res, 503,
         busy.empty() ? "the gateway is stopping" : BusyText(busy, context.tuners.Capacity()));
    context.log("channel " + std::to_string(uid) +
                " refused: " + res.body.substr(0, res.body.size() - 1));
    return;
  }
  ++context.viewersServed;
  context.log("channel " + std::to_string(uid) + ": a viewer joined from " + req.remote_addr);
  // No chunk framing: the stream is the body until the connection closes, as a tuner sends it,
  // and each write hands the shared chunk to the socket without a copy.
  res.set_content_provider(
      "video/mp2t",
      [seat, &context](size_t, httplib::DataSink& sink) {
        Chunk chunk;
        while (!context.stopping) {
          switch (seat->viewer->Pop(chunk, std::chrono::milliseconds(200))) {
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
      [seat, uid, &context](bool) {
        bool dropped = seat->viewer->Dropped();
        context.tuners.Leave(*seat);
        context.log("channel " + std::to_string(uid) + ": a viewer " +
                    (dropped ? "fell too far behind and was dropped" : "left"));
      });
}

const char kIndex[] =
    "Zarvo.TV gateway\n\n"
    "/playlist.m3u        the channels as an M3U playlist\n"
    "/epg.xml             the guide as XMLTV (also /epg.xml.gz)\n"
    "/stream/ID           a channel's live stream (MPEG-TS)\n"
    "/discover.json       HDHomeRun discovery (also /lineup.json, /lineup_status.json,\n"
    "                     /device.xml)\n"
    "/status              tuners, viewers and the guide (JSON; ?format=html for a page)\n";

}  // namespace

void InstallRoutes(httplib::Server& server, GatewayContext& context) {
  server.set_pre_routing_handler([&context](const Request& req, Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      Text(res, 405, "only GET and HEAD are served here");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!context.options.token.empty() && !SameSecret(GivenToken(req), context.options.token)) {
      Text(res, 401,
           "this gateway wants its token: add ?token=TOKEN to the URL or send it in "
           "an X-Token header");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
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

  server.Get("/", [](const Request&, Response& res) { res.set_content(kIndex, kTextType); });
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
  server.Get("/lineup_status.json",
             [](const Request&, Response& res) { res.set_content(HdhrLineupStatus(), kJsonType); });
  server.Get("/device.xml", [&context](const Request& req, Response& res) {
    res.set_content(HdhrDeviceXml(AddressFor(req, context), context.deviceId), kXmlType);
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
  server.Get(R"(/stream/([^/]*))",
             [&context](const Request& req, Response& res) { ServeStream(req, res, context); });
}
