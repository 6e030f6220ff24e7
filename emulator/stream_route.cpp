#include <httplib.h>

#include "clip_loop.h"
#include "emulator_state.h"
#include "http_routes.h"
#include "live_stream.h"
#include "ts_generator.h"

namespace {

// The first stream of a channel may wait for its clip to be made.
std::unique_ptr<PacketSource> MakeSource(EmulatorState& state, int channelId) {
  if (!state.tsFile.path.empty()) {
    return std::make_unique<FileLoop>(state.tsFile);
  }
  int kbps = state.options.bitrateKbps;
  if (!state.options.synthetic) {
    std::shared_ptr<const AvClip> clip =
        state.clips.Get(channelId, state.catalogue.Name(channelId), kbps);
    if (clip) {
      return std::make_unique<ClipLoop>(std::move(clip), static_cast<uint64_t>(kbps) * 1000);
    }
  }
  return std::make_unique<GeneratedStream>(channelId, kbps);
}

// Why this request gets no stream, or empty when it gets one.
std::string Refusal(EmulatorState& state, const httplib::Request& req, int channelId, int* status) {
  *status = 403;
  if (state.faults.Refusing()) {
    return "stream server refuses (fault)";
  }
  if (!state.catalogue.Has(channelId)) {
    *status = 404;
    return "no such channel";
  }
  if (!state.tokens.Allows(req.get_param_value("token"), channelId)) {
    return "missing or wrong token";
  }
  *status = 200;
  return "";
}

void HandleStream(EmulatorState& state, const httplib::Request& req, httplib::Response& res) {
  std::string digits = req.matches[1];
  int channelId = digits.size() <= 9 ? std::stoi(digits) : -1;
  std::string line = "stream " + digits;
  std::string refusal = Refusal(state, req, channelId, &res.status);
  if (!refusal.empty()) {
    res.set_content(refusal + "\n", "text/plain");
    state.log.Request(line + " -> " + std::to_string(res.status) + " (" + refusal + ")");
    return;
  }
  auto stream = std::make_shared<LiveStream>(MakeSource(state, channelId),
                                             state.options.bitrateKbps, state.faults, state.stop);
  state.log.Request(line + " -> 200");
  // Without a length the body ends when the connection closes, as live streams do; a false
  // return is what makes the server close it at once.
  res.set_header("Connection", "close");
  res.set_content_provider(
      "video/mp2t",
      [stream](size_t, httplib::DataSink& sink) {
        return stream->Pump(sink.write) == LiveStream::Step::kMore;
      },
      [stream, line, &state](bool) {
        state.log.Request(line + " ended after " + std::to_string(stream->BytesSent()) +
                          " bytes: " + stream->EndReason());
      });
}

}  // namespace

void InstallStreamRoute(httplib::Server& server, EmulatorState& state) {
  server.Get(R"(/stream/(\d+))", [&state](const httplib::Request& req, httplib::Response& res) {
    HandleStream(state, req, res);
  });
}
