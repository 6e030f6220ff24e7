/*
 * Drives the emulator over loopback for tests and gathers its log lines. Login and StreamTarget
 * are built on Call, and Call on Get; the cookie from Login goes into StreamTarget, whose result
 * ReadStream opens. A request without an answer yields empty or zero values. LogCapture is filled
 * through its sink by whichever thread logs, and read under the same mutex.
 */
#include "emulator_client.h"

#include <httplib.h>

#include <thread>

namespace {
const time_t kNoHangSeconds = 20;
}

EmulatorClient::EmulatorClient(int port)
    : m_port(port), m_client(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  m_client->set_connection_timeout(kNoHangSeconds);
  m_client->set_read_timeout(kNoHangSeconds);
}

// Defined here because the header only forward-declares httplib::Client, and unique_ptr needs the
// complete type to delete it.
EmulatorClient::~EmulatorClient() = default;

HttpReply EmulatorClient::Get(const std::string& target, const std::string& cookie) {
  httplib::Headers headers;
  if (!cookie.empty()) {
    headers.emplace("Cookie", cookie);
  }
  auto result = m_client->Get(target, headers);
  if (!result) {
    return HttpReply{};
  }
  return HttpReply{result->status, result->body, result->get_header_value("Content-Type")};
}

Json::Value EmulatorClient::Call(const std::string& function, const std::string& query,
                                 const std::string& cookie) {
  std::string target = "/v2.0/json/" + function + (query.empty() ? "" : "?" + query);
  HttpReply reply = Get(target, cookie);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // A failed Get leaves an empty body, which doesn't parse either, so both cases return a null
  // value.
  if (!reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &root, &errors)) {
    return Json::Value();
  }
  return root;
}

std::string EmulatorClient::Login(const std::string& login, const std::string& password) {
  Json::Value reply = Call("login", "login=" + login + "&pass=" + password);
  if (!reply.isObject() || !reply.isMember("sid")) {
    return "";
  }
  return reply["sid_name"].asString() + "=" + reply["sid"].asString();
}

std::string EmulatorClient::StreamTarget(int channelId, const std::string& cookie) {
  std::string url = Call("get_url", "cid=" + std::to_string(channelId), cookie)["url"].asString();
  if (url.size() <= 7) {
    return "";
  }
  // The first seven characters are the address's scheme, swapped here for plain "http"; the next
  // line drops everything from the first space on.
  url = "http" + url.substr(7);
  url = url.substr(0, url.find(' '));
  std::string prefix = "http://127.0.0.1:" + std::to_string(m_port);
  // An address on another host or port gives an empty result, so a test can't read from the wrong
  // server.
  return url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : "";
}

std::string EmulatorClient::ReadStream(const std::string& target, size_t limit, int* status,
                                       std::string* contentType) {
  std::string bytes;
  int answered = 0;
  httplib::Client client("127.0.0.1", m_port);
  client.set_read_timeout(kNoHangSeconds);
  client.Get(
      target,
      [&](const httplib::Response& response) {
        answered = response.status;
        if (contentType) {
          *contentType = response.get_header_value("Content-Type");
        }
        return true;
      },
      [&](const char* data, size_t size) {
        // limit - bytes.size() can't wrap, because the return below ends the transfer once the
        // limit is reached. Without that stop a live stream would keep Get busy until the server
        // ended it.
        bytes.append(data, std::min(size, limit - bytes.size()));
        return bytes.size() < limit;
      });
  if (status) {
    *status = answered;
  }
  return bytes;
}

int ErrorCode(const Json::Value& reply) {
  if (!reply.isObject() || !reply["error"].isObject()) {
    return 0;
  }
  return reply["error"]["code"].asInt();
}

std::function<void(const std::string&)> LogCapture::Sink() {
  return [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text += line + "\n";
  };
}

std::string LogCapture::Text() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_text;
}

bool LogCapture::WaitFor(const std::string& text) const {
  // 20 * 100 rounds of 10 ms make about 20 seconds. The lock is free during each sleep, so the
  // logging thread can add lines.
  for (int i = 0; i < kNoHangSeconds * 100; ++i) {
    if (Text().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
