// Feeds arbitrary bytes to the add-on as the service's reply to one API function, through the
// real transport and parsing code: a loopback server answers that function with the input and
// every other function with a valid reply. Built once per function (FUZZ_FUNCTION).
#include <httplib.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "zarvo_tv.h"

namespace {

const char kLogin[] = R"({"sid":"f00d","sid_name":"ZSID"})";
const char kSettings[] = R"({"settings":{"streamer":"2"}})";
const char kChannels[] =
    R"({"groups":[{"name":"A","channels":[{"id":"5","name":"Five","icon":"/5.png"},)"
    R"({"id":1001,"name":"Radio","icon":"/r.png"}]},{"name":"B","channels":[{"id":"7"}]}]})";
const char kEpg3[] = R"({"epg3":{"5":{"epg":[{"progname":"a","ut_start":1700000000},)"
                     R"({"progname":"b","ut_start":1700003600}]}}})";

class ReplyServer {
 public:
  ReplyServer() {
    m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string function = req.path.substr(req.path.rfind('/') + 1);
      res.set_content(Reply(function), "application/json");
    });
    int port = m_server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      fprintf(stderr, "reply_fuzzer: cannot bind 127.0.0.1\n");
      abort();
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    setenv("ZARVO_API_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  }

  void SetInput(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.assign(reinterpret_cast<const char*>(data), size);
  }

 private:
  std::string Reply(const std::string& function) {
    if (function == FUZZ_FUNCTION) {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_input;
    }
    if (function == "login")
      return kLogin;
    if (function == "settings")
      return kSettings;
    if (function == "channel_list")
      return kChannels;
    if (function == "epg3")
      return kEpg3;
    return "{}";
  }

  httplib::Server m_server;
  std::thread m_thread;
  std::mutex m_mutex;
  std::string m_input;
};

// Runs the operation whose reply is being fuzzed.
void Exercise(ZarvoTV& tv) {
  const std::string function = FUZZ_FUNCTION;
  if (function == "channel_list") {
    tv.GetChannelList();
    tv.GetGroupList();
  } else if (function == "epg3") {
    tv.GetEpg(5, 1700000000, 1700000000 + 2 * 86400);
    tv.GetEpg(7, 1700000000, 1700000000 + 3600);
  } else if (function == "epg") {
    tv.GetEpg(5, 1700000000);
  } else if (function == "get_url") {
    tv.GetUrl(5);
  } else if (function == "favorites") {
    tv.GetFavorites();
  } else if (function == "settings_set") {
    tv.SetStreamerId(3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReplyServer* server = new ReplyServer();  // lives for the whole run
  server->SetInput(data, size);
  try {
    ZarvoTV tv(nullptr, "viewer", "secret");
    Exercise(tv);
  } catch (const AuthFailedException&) {
    // A refused login is the one failure the client reports by throwing.
  } catch (const std::exception& e) {
    fprintf(stderr, "escaping exception: %s\n", e.what());
    abort();
  } catch (...) {
    fprintf(stderr, "escaping exception of unknown type\n");
    abort();
  }
  return 0;
}
