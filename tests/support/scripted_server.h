// A real HTTP server on 127.0.0.1 (ephemeral port) that answers from a per-test script and
// records every request it received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stuck_deadline.h"

namespace httplib {
class Server;
}

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string location;                // a Location header, for redirects
  std::chrono::milliseconds delay{0};  // wait before answering
  std::string contentType = "application/json";
  // Faults of the body: sent one byte at a time with this pause between bytes; or padded with
  // blanks after `body` up to `padTo` bytes (streamed, so a huge reply costs no memory here).
  std::chrono::milliseconds trickle{0};
  size_t padTo = 0;
};

struct RecordedRequest {
  std::string path;      // "/v2.0/json/login"
  std::string function;  // last path segment: "login"
  std::string query;     // raw query text, without "?"
  std::string cookie;    // the Cookie header as sent
  bool hasCookieHeader = false;
  std::chrono::steady_clock::time_point time;
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();

  int Port() const { return m_port; }
  // "http://127.0.0.1:PORT"
  std::string BaseUrl() const;

  // Replies for requests whose last path segment is `function`, in order; the last one stays
  // and answers every later request. Functions without a script answer 404.
  void Script(const std::string& function, std::vector<ScriptedReply> replies);
  void Script(const std::string& function, int status, const std::string& body);
  // Computes the reply itself (takes precedence over Script for that function).
  void Handle(const std::string& function, std::function<ScriptedReply(const RecordedRequest&)> fn);

  std::vector<RecordedRequest> Requests() const;
  std::vector<std::string> Functions() const;  // function names in arrival order
  size_t Count(const std::string& function) const;
  void ClearRequests();

 private:
  ScriptedReply Answer(const RecordedRequest& request);

  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::map<std::string, std::deque<ScriptedReply>> m_scripts;
  std::map<std::string, std::function<ScriptedReply(const RecordedRequest&)>> m_handlers;
  std::vector<RecordedRequest> m_requests;
};

// Replies that wait until released, for stalling a function at the service: the handler keeps
// its own state alive, so a request still held when a test ends touches nothing freed.
class HeldReplies {
 public:
  explicit HeldReplies(ScriptedReply reply = ScriptedReply(),
                       std::chrono::milliseconds bound = std::chrono::seconds(20));
  std::function<ScriptedReply(const RecordedRequest&)> Handler() const;
  // True once `count` requests have arrived in all, within `timeout`.
  bool WaitArrived(size_t count, std::chrono::milliseconds timeout = kStuck) const;
  size_t Arrived() const;
  // Every held request, and every later one, answers at once.
  void Release();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    size_t arrived = 0;
    bool released = false;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
  ScriptedReply m_reply;
  std::chrono::milliseconds m_bound;
};

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string m_name;
  bool m_had = false;
  std::string m_old;
};
