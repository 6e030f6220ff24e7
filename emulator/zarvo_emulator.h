// A local stand-in for the Zarvo.TV service: its JSON API, live transport streams and faults on
// demand, served on loopback for tests, benchmarks and the demo.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct EmulatorOptions {
  std::string bindAddress = "127.0.0.1";  // loopback only by default
  int port = 0;                           // 0 = pick a free one
  std::string login = "demo";
  std::string password = "demo";
  int tvChannels = 12;        // ids 1..; TV ids stop at 1000, any beyond become radio channels
  int radioChannels = 3;      // ids 1001..
  int programmesPerDay = 30;  // guide density per channel
  // Names and programme titles of the tests' choosing (hostile ones, say), by channel id: the
  // channel is called so, and each of its programmes is titled so.
  std::map<int, std::string> channelNames;
  std::map<int, std::string> programmeTitles;
  int bitrateKbps = 2000;  // live stream rate; 0 = as fast as the reader takes it
  std::string tsFile;      // loop this .ts file instead of generated streams
  // Streams are watchable clips (picture and sound, made with ffmpeg on first use and cached),
  // or with `synthetic` a bare stream of data packets that needs no ffmpeg.
  bool synthetic = false;
  std::string clipFolder;          // where clips are kept; empty: DefaultClipFolder()
  std::string ffmpeg = "ffmpeg";   // the command that makes them
  bool quiet = false;              // no per-request log lines
  int sessionLifetimeSeconds = 0;  // sessions expire this long after login; 0 = never
  // Where log lines go (one line each, without a newline); standard error when empty.
  std::function<void(const std::string&)> logSink;
};

class ZarvoEmulator {
 public:
  explicit ZarvoEmulator(EmulatorOptions options = {});
  ~ZarvoEmulator();  // stops
  ZarvoEmulator(const ZarvoEmulator&) = delete;
  ZarvoEmulator& operator=(const ZarvoEmulator&) = delete;

  // Binds and serves on background threads; false if it cannot bind or read the .ts file
  // (LastError says why).
  bool Start();
  void Stop();
  int Port() const;
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT" (for ZARVO_API_URL / ZARVO_SITE_URL)
  std::string LastError() const;

  // Faults for tests (thread-safe, take effect on following requests):
  void Fail503(int nextRequests);               // the next N API requests answer 503
  void FailHttp(int nextRequests, int status);  // ... answer `status`
  // API `function` (any name) answers `body` instead, after its headers and a stall of `stall`
  // (empty body: its own reply again).
  void ReplaceReply(const std::string& function, const std::string& body,
                    std::chrono::milliseconds stall = std::chrono::milliseconds(0));
  void StallReplies(int nextRequests, std::chrono::milliseconds stall);  // headers, then a stall
  void DropStreamsAfter(int64_t bytes);  // live streams close after N bytes (0 = never)
  void RefuseStreams(bool refuse);       // the stream server answers 403
  // The live streams open now go silent, their connections held until Stop (later ones flow).
  void SilenceStreams();
  void ExpireSessions();  // every current session is rejected with code 11 from now on

  // Observation:
  std::vector<std::string> Requests() const;  // API function names in arrival order
  int StreamerId() const;                     // the stream server id of the account
  std::vector<int> ChannelIds(bool radio) const;
  // A plain http URL of channel `id`'s live stream with a fresh token, as the API would hand
  // one out (for measuring the stream server's own first byte).
  std::string StreamUrl(int id);

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};
