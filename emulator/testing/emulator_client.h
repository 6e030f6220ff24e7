// A small client of the stand-in for its own tests: real HTTP on loopback.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Client;
}

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string body;
  std::string contentType;
};

class EmulatorClient {
 public:
  explicit EmulatorClient(int port);
  ~EmulatorClient();

  HttpReply Get(const std::string& target, const std::string& cookie = "");
  // One API function; the reply parsed (null when it is not JSON).
  Json::Value Call(const std::string& function, const std::string& query = "",
                   const std::string& cookie = "");
  // "ZSID=<sid>" after a good login, empty otherwise.
  std::string Login(const std::string& login = "demo", const std::string& password = "demo");
  // The stream address "get_url" hands out, rewritten the add-on's way ("/stream/5?token=...").
  std::string StreamTarget(int channelId, const std::string& cookie);
  // Reads a stream until `limit` bytes or its end; `status` gets the HTTP status.
  std::string ReadStream(const std::string& target, size_t limit, int* status = nullptr,
                         std::string* contentType = nullptr);

 private:
  int m_port;
  std::unique_ptr<httplib::Client> m_client;
};

int ErrorCode(const Json::Value& reply);

// Collects the stand-in's log lines. Declare it before the emulator: the emulator logs while it
// stops.
class LogCapture {
 public:
  std::function<void(const std::string&)> Sink();
  std::string Text() const;
  bool WaitFor(const std::string& text) const;  // bounded generously; false when it never came

 private:
  mutable std::mutex m_mutex;
  std::string m_text;
};  // "error"."code", 0 when there is none
