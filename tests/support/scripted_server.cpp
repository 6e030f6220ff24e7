/*
 * Answers HTTP requests on a loopback port with queued or computed replies, and logs each request
 * before its reply is chosen. Replies are worked out on the HTTP library's threads while a test
 * scripts and inspects from its own, so scripts, handlers and log share one mutex, which is let go
 * before a delay or a handler's wait. A held reply waits on a state of its own, so a test can see
 * the request arrive and choose when it goes on.
 */
#include "scripted_server.h"

#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

ScriptedServer::ScriptedServer() : m_server(std::make_unique<httplib::Server>()) {
  m_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.path = req.path;
    size_t slash = req.path.rfind('/');
    rec.function = slash == std::string::npos ? req.path : req.path.substr(slash + 1);
    // The parsed path has lost its query, so the raw text is cut from the target:
    // "/json/login?a=1" gives "a=1".
    size_t mark = req.target.find('?');
    rec.query = mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
    rec.hasCookieHeader = req.has_header("Cookie");
    rec.cookie = req.get_header_value("Cookie");
    rec.time = std::chrono::steady_clock::now();
    {
      // Logging comes first so that a request shows while its reply is still delayed or held. The
      // lock must end with this block, as Answer takes the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(rec);
    }
    ScriptedReply reply = Answer(rec);
    if (reply.delay.count() > 0)
      std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    if (!reply.location.empty())
      res.set_header("Location", reply.location);
    if (reply.trickle.count() > 0) {
      // The provider runs after this handler has returned, so it shares ownership of the body
      // instead of pointing into `reply`.
      auto body = std::make_shared<std::string>(reply.body);
      const std::chrono::milliseconds pause = reply.trickle;
      res.set_content_provider(body->size(), reply.contentType,
                               [body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first byte goes out without a pause: 5 bytes at 10 ms take
                                 // about 40 ms.
                                 if (offset > 0)
                                   std::this_thread::sleep_for(pause);
                                 return sink.write(body->data() + offset, 1);
                               });
    } else if (reply.padTo > reply.body.size()) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(
          reply.padTo, reply.contentType,
          [body](size_t offset, size_t length, httplib::DataSink& sink) {
            // With a 2-byte body and padTo 100000 the calls write 2 bytes, then 65536 and 34462
            // blanks; `length` is what is left of the reply and cuts the last piece.
            static const std::string kBlanks(64 << 10, ' ');
            if (offset < body->size())
              return sink.write(body->data() + offset, std::min(length, body->size() - offset));
            return sink.write(kBlanks.data(), std::min(length, kBlanks.size()));
          });
    } else {
      res.set_content(reply.body, reply.contentType.c_str());
    }
  });
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0)
    throw std::runtime_error("scripted server: cannot bind 127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // A stop that comes before the listen loop runs could be lost, and the destructor's join would
  // then not return.
  while (!m_server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
  m_server->stop();
  if (m_thread.joinable())
    m_thread.join();
}

std::string ScriptedServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
}

void ScriptedServer::Script(const std::string& function, std::vector<ScriptedReply> replies) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scripts[function] = std::deque<ScriptedReply>(replies.begin(), replies.end());
}

void ScriptedServer::Script(const std::string& function, int status, const std::string& body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body;
  Script(function, std::vector<ScriptedReply>{reply});
}

void ScriptedServer::Handle(const std::string& function,
                            std::function<ScriptedReply(const RecordedRequest&)> fn) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers[function] = std::move(fn);
}

ScriptedReply ScriptedServer::Answer(const RecordedRequest& request) {
  // Copied out under the lock but called after it ends, so a handler may block, or use this
  // server's public methods, without a deadlock.
  std::function<ScriptedReply(const RecordedRequest&)> handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto h = m_handlers.find(request.function);
    if (h != m_handlers.end()) {
      handler = h->second;
    } else {
      auto it = m_scripts.find(request.function);
      if (it == m_scripts.end() || it->second.empty()) {
        ScriptedReply missing;
        missing.status = 404;
        return missing;
      }
      ScriptedReply reply = it->second.front();
      // Scripted A, B, the answers run A, B, B: the last one is kept.
      if (it->second.size() > 1)
        it->second.pop_front();
      return reply;
    }
  }
  return handler(request);
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::vector<std::string> ScriptedServer::Functions() const {
  std::vector<std::string> names;
  for (const RecordedRequest& r : Requests())
    names.push_back(r.function);
  return names;
}

size_t ScriptedServer::Count(const std::string& function) const {
  size_t n = 0;
  for (const RecordedRequest& r : Requests())
    n += r.function == function ? 1 : 0;
  return n;
}

void ScriptedServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.clear();
}

HeldReplies::HeldReplies(ScriptedReply reply, std::chrono::milliseconds bound)
    : m_reply(std::move(reply)), m_bound(bound) {}

std::function<ScriptedReply(const RecordedRequest&)> HeldReplies::Handler() const {
  std::shared_ptr<State> state = m_state;
  ScriptedReply reply = m_reply;
  std::chrono::milliseconds bound = m_bound;
  return [state, reply, bound](const RecordedRequest&) {
    std::unique_lock<std::mutex> lock(state->mutex);
    ++state->arrived;
    state->changed.notify_all();
    // Ends at the release or after `bound`, whichever is first, and the reply is sent either way.
    // The predicate sends a thread woken by another arrival back to wait.
    state->changed.wait_for(lock, bound, [&] { return state->released; });
    return reply;
  };
}

bool HeldReplies::WaitArrived(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  return m_state->changed.wait_for(lock, timeout, [&] { return m_state->arrived >= count; });
}

size_t HeldReplies::Arrived() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->arrived;
}

void HeldReplies::Release() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->released = true;
  m_state->changed.notify_all();
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
  const char* old = getenv(name);
  // Unset and set to empty are kept apart, so that the destructor unsets only what was absent. The
  // old value is copied before setenv, which may invalidate the pointer.
  m_had = old != nullptr;
  if (m_had)
    m_old = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_had) {
    setenv(m_name.c_str(), m_old.c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}
