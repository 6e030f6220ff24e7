/*
 * Carries each request through libmicrohttpd's callbacks: the first call reads the head and may
 * refuse it, further calls gather the body, and the last routes the request and queues its reply.
 * An Exchange keeps the state between these calls; slow jobs and stream readers hold references to
 * it and may still do so after the request has ended. m_mutex guards the counters, the parked set
 * and the flags that order parking against waking. Routes, gate and not-found handler are read
 * without it, so they must be set before Start(), which in turn needs Bind() first.
 */
#include "http_server.h"

#include <errno.h>
#include <microhttpd.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

using Clock = std::chrono::steady_clock;

namespace {

// A stream's pieces go to its socket in blocks of this much: a tuner's chunk in one.
const size_t kStreamBlock = 256 * 1024;
// A longer request target is refused (414).
const size_t kTargetLimit = 8192;
// Replies smaller than this are sent as they are, whatever the client accepts.
const size_t kCompressFrom = 1024;
// libmicrohttpd's own bound on a head with its buffers; ours (HttpLimits::headLimit) is lower.
// Larger pools are mapped and unmapped per connection, which costs a flood of short requests
// twice the CPU.
const size_t kConnectionMemory = 32 * 1024;

// Starts from a fresh response, so nothing set earlier is sent along; headers such as Retry-After
// must be added after this call.
void Refusal(HttpResponse& response, int status, const std::string& text) {
  response = HttpResponse();
  response.status = status;
  response.SetContent(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

// One request and its answer.
struct HttpServer::Exchange {
  // kNew becomes kSlow when work is handed to a slow thread, kReady once that thread has stored
  // its answer, and kQueued when the reply is built. An answer without slow work goes from kNew
  // straight to kQueued.
  enum class Stage { kNew, kSlow, kReady, kQueued };
  HttpServer* server = nullptr;
  MHD_Connection* connection = nullptr;
  HttpRequest request;
  HttpResponse response;
  Stage stage = Stage::kNew;  // kSlow/kReady: with m_mutex held
  // Set by Check(), so that a POST checked at its head is not checked again by Answer().
  bool gated = false;
  bool answered = false;
  bool counted = false;  // among the active ones
  bool parked = false;   // with m_mutex held, as the two below
  // A wake that found the exchange not parked; the next Park() uses it up instead of sleeping, so
  // that it is not lost.
  bool woken = false;
  // Once set, the connection must not be resumed any more.
  bool finished = false;
};

// Exceptions must not pass through libmicrohttpd's C code, so the callbacks that call into the
// server catch them all and turn them into a failure value, or into nothing where none can be
// returned.
struct HttpCallbacks {
  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char* upload,
                              size_t* uploadSize, void** state) {
    try {
      return static_cast<HttpServer*>(self)->Request(connection, url, method, upload, uploadSize,
                                                     state) == MHD_YES
                 ? MHD_YES
                 : MHD_NO;
    } catch (...) {
      return MHD_NO;  // the connection is closed
    }
  }

  static void OnCompleted(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode) {
    auto* held = static_cast<std::shared_ptr<HttpServer::Exchange>*>(*state);
    *state = nullptr;
    if (held == nullptr)
      return;
    auto* server = static_cast<HttpServer*>(self);
    // The reference is moved out and its heap holder freed before Finish() runs, so that an
    // exception there leaks nothing.
    std::shared_ptr<HttpServer::Exchange> exchange = std::move(*held);
    delete held;
    try {
      server->Finish(connection, std::move(exchange));
    } catch (...) {
    }
  }

  // The place given at the start stays in the socket's context over all requests of a kept-alive
  // connection, until the closing notification gives it back.
  static void OnConnection(void* self, MHD_Connection* connection, void** socketState,
                           MHD_ConnectionNotificationCode what) {
    auto* server = static_cast<HttpServer*>(self);
    try {
      if (what == MHD_CONNECTION_NOTIFY_STARTED)
        server->Started(connection, socketState);
      else if (*socketState != nullptr)
        server->m_waitingRoom.Leave(static_cast<WaitingRoom::Place*>(*socketState));
    } catch (...) {
    }
  }

  static ssize_t OnRead(void* held, uint64_t, char* buffer, size_t size) {
    auto& exchange = *static_cast<std::shared_ptr<HttpServer::Exchange>*>(held);
    try {
      return exchange->server->Read(*exchange, buffer, size);
    } catch (...) {
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
  }

  // Frees the reader's own reference, which is separate from the one in the request's state.
  static void OnReadEnded(void* held) {
    delete static_cast<std::shared_ptr<HttpServer::Exchange>*>(held);
  }

  static void OnBodyFreed(void* held) { delete static_cast<std::shared_ptr<const void>*>(held); }
};

HttpServer::HttpServer(HttpLimits limits)
    : m_limits(limits),
      m_waitingRoom(limits.maxWaiting, limits.maxWaitingPerAddress, limits.headDeadline) {}

HttpServer::~HttpServer() {
  Stop();
}

// Routes are tried in the order they were added and the first match wins. A pattern must match the
// whole path, and a GET route answers HEAD too.
void HttpServer::Get(const std::string& pattern, Handler handler) {
  m_routes.push_back(Route{"GET", std::regex(pattern), std::move(handler)});
}

void HttpServer::Post(const std::string& pattern, Handler handler) {
  m_routes.push_back(Route{"POST", std::regex(pattern), std::move(handler)});
}

// Tries the resolved addresses in turn and keeps the first that binds and listens; when none does,
// `error` tells of the last failure.
bool HttpServer::Bind(const std::string& address, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int status = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    error = gai_strerror(status);
    return false;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
  error = "no address";
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      error = strerror(errno);
      continue;
    }
    // Lets a restarted gateway bind its port again while old connections still linger in
    // TIME_WAIT.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // A listen queue for bursts of thousands of connections: a full one leaves a client's
    // connection hanging for seconds.
    if (bind(fd, at->ai_addr, at->ai_addrlen) != 0 || listen(fd, 4096) != 0) {
      error = strerror(errno);
      close(fd);
      continue;
    }
    // With port 0 the kernel chooses, so the real port is read back from the socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_listen = fd;
    return true;
  }
  return false;
}

// The slow threads start first, as a request may need them as soon as the daemon runs. If the
// daemon then fails, they stay up until Stop().
bool HttpServer::Start(std::string& error) {
  if (m_listen < 0) {
    error = "not listening";
    return false;
  }
  if (!m_slow.Start(m_limits.slowThreads, error))
    return false;
  // Rounded up to whole seconds, libmicrohttpd's unit: 10000 ms gives 10, and 1 ms gives 1 rather
  // than 0, which would mean no timeout.
  unsigned int timeout = static_cast<unsigned int>((m_limits.headDeadline.count() + 999) / 1000);
  // By default 16384 + 512 + 16 = 16912 connections.
  unsigned int limit =
      static_cast<unsigned int>(m_limits.maxWaiting + m_limits.maxActive + m_limits.statusReserve);
  // One event loop: several would each wake for every new connection on the listening socket
  // they share, and one has room for thousands of viewers.
  m_daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC, 0, nullptr, nullptr,
      &HttpCallbacks::OnRequest, this, MHD_OPTION_LISTEN_SOCKET, m_listen,
      MHD_OPTION_CONNECTION_LIMIT, limit, MHD_OPTION_CONNECTION_TIMEOUT, timeout,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED,
      &HttpCallbacks::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION, &HttpCallbacks::OnConnection,
      this, MHD_OPTION_END);
  if (m_daemon == nullptr) {
    error = "the HTTP server would not start";
    return false;
  }
  return true;
}

// The order matters: parked connections are resumed, then the daemon ends its connections, then
// the slow threads stop. The handles are cleared on the way, so the destructor may call this
// again.
void HttpServer::Stop() {
  {
    // libmicrohttpd must have every connection back before it stops.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the same lock as the resumes below: from here Park() answers kStopping, so no
    // connection is parked behind the loop's back.
    m_stopping = true;
    for (Exchange* exchange : m_parked) {
      exchange->parked = false;
      MHD_resume_connection(exchange->connection);
    }
    m_parked.clear();
  }
  if (m_daemon != nullptr) {
    // Quiescing hands the listening socket back to the caller, which then has to close it.
    MHD_socket listening = MHD_quiesce_daemon(m_daemon);
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    if (listening != MHD_INVALID_SOCKET)
      m_listen = listening;
  }
  if (m_listen >= 0) {
    close(m_listen);
    m_listen = -1;
  }
  // Last, because Finish() posts to these threads while the daemon closes its connections, and
  // what it posted is still run.
  m_slow.Stop();
}

size_t HttpServer::Active() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_active;
}

size_t HttpServer::Waiting() const {
  return m_waitingRoom.Waiting();
}

int64_t HttpServer::RefusedConnections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_refused + m_waitingRoom.LetGo();
}

// What Enter() returns becomes the socket's context, which Request(), Finish() and the closing
// notification read back, each allowing for null.
void HttpServer::Started(MHD_Connection* connection, void** socketState) {
  const MHD_ConnectionInfo* fd =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  *socketState = m_waitingRoom.Enter(fd != nullptr ? fd->connect_fd : -1, PeerAddress(connection));
}

// Called several times for one request: first with *state null when just the head is there, then
// for each piece of body, then with *uploadSize zero at the end. After a parked connection
// resumes, that last call comes again.
int HttpServer::Request(MHD_Connection* connection, const char* url, const char* method,
                        const char* upload, size_t* uploadSize, void** state) {
  (void)upload;
  if (*state == nullptr) {
    auto exchange = std::make_shared<Exchange>();
    exchange->server = this;
    exchange->connection = connection;
    exchange->request = ReadRequest(connection, method, url);
    HttpRequest& request = exchange->request;
    const MHD_ConnectionInfo* record =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (record != nullptr && record->socket_context != nullptr)
      m_waitingRoom.Busy(static_cast<WaitingRoom::Place*>(record->socket_context));
    {
      // Counted before Check() compares m_active with the limit; `counted` lets Finish() take it
      // off exactly once.
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_active;
      exchange->counted = true;
    }
    *state = new std::shared_ptr<Exchange>(exchange);
    const MHD_ConnectionInfo* head =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    // The length is added up from the parsed parts, with two more per parameter for its separator
    // and equals sign: /a?b=c gives 2 + (1 + 1 + 2) = 6.
    size_t target = request.path.size();
    for (const auto& param : request.params)
      target += param.first.size() + param.second.size() + 2;
    if (target > kTargetLimit) {
      Refusal(exchange->response, 414, "the request's address is too long");
      return Queue(connection, exchange);
    }
    if (head != nullptr && head->header_size > m_limits.headLimit) {
      Refusal(exchange->response, 431, "the request's head is too long");
      return Queue(connection, exchange);
    }
    // Answered once the request has ended (libmicrohttpd's next call), so that the connection
    // may be kept for the next one; a request that sends what is refused is answered at once.
    if (request.method != "POST")
      return MHD_YES;
    if (Check(*exchange))
      return Queue(connection, exchange);
    // At most nine digits keep std::stoul in range, and the leading 0 makes it read text that is
    // no number as 0 instead of throwing; such a body is still bounded as it arrives. "2000" is
    // read as 2000, over the default 1024, and refused.
    std::string length = request.Header("Content-Length");
    if (!length.empty() && (length.size() > 9 || std::stoul("0" + length) > m_limits.bodyLimit)) {
      Refusal(exchange->response, 413, "the request's body is too long");
      return Queue(connection, exchange);
    }
    return MHD_YES;
  }
  const std::shared_ptr<Exchange>& held = *static_cast<std::shared_ptr<Exchange>*>(*state);
  Exchange& exchange = *held;
  if (*uploadSize != 0) {
    if (exchange.request.body.size() + *uploadSize > m_limits.bodyLimit)
      return MHD_NO;  // a body without a length that goes on: the connection is cut
    // The piece is only lent for this call, so it is copied; *uploadSize set to 0 then reports
    // that all of it was taken.
    exchange.request.body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  // A slow answer brings this call again after its wake, and the handler must not run twice.
  if (!exchange.answered)
    Answer(exchange);
  return Queue(connection, held);
}

bool HttpServer::Check(Exchange& exchange) {
  exchange.gated = true;
  const HttpRequest& request = exchange.request;
  HttpResponse& response = exchange.response;
  // By default the 513th request at once is refused, while /status is still answered with up to
  // 512 + 16 = 528 active.
  bool status = request.path == "/status";
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // This request is counted already.
    if (m_active > m_limits.maxActive + (status ? m_limits.statusReserve : 0)) {
      ++m_refused;
      Refusal(response, 503,
              "the gateway is answering its limit of " + std::to_string(m_limits.maxActive) +
                  " requests and viewers at once; try again shortly");
      response.SetHeader("Retry-After", "5");
      return true;
    }
  }
  // Called without m_mutex, so a gate may use Active() or RefusedConnections(), which lock it.
  return m_gate && m_gate(request, response);
}

void HttpServer::Answer(Exchange& exchange) {
  exchange.answered = true;
  if (!exchange.gated && Check(exchange))
    return;
  const HttpRequest& request = exchange.request;
  HttpResponse& response = exchange.response;
  // The conditional yields a temporary string, whose life this reference extends to the end of the
  // function.
  const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
  std::smatch match;
  for (const Route& route : m_routes) {
    if (route.method != method || !std::regex_match(request.path, match, route.pattern))
      continue;
    HttpRequest& routed = exchange.request;
    // Index 0 is the whole path; the pattern's groups follow from 1.
    routed.matches.assign(match.begin(), match.end());
    route.handler(routed, response);
    return;
  }
  if (m_notFound)
    m_notFound(request, response);
  else
    Refusal(response, 404, "no such path");
}

// A slow request comes here twice: the first call posts its work and parks, the second finds
// kReady and builds the reply. Work is posted only from kNew, so it starts once.
int HttpServer::Queue(MHD_Connection* connection, const std::shared_ptr<Exchange>& held) {
  Exchange& exchange = *held;
  if (exchange.stage == Exchange::Stage::kNew && exchange.response.later) {
    std::function<void(HttpResponse&)> later = std::move(exchange.response.later);
    // A moved-from std::function may still hold something, so it is cleared explicitly.
    exchange.response.later = nullptr;
    bool queued = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // m_slowRequests falls only when a job has finished, so the limit covers the running jobs as
      // well as the waiting ones.
      if (!m_stopping && m_slowRequests < m_limits.slowQueue) {
        queued = true;
        ++m_slowRequests;
        exchange.stage = Exchange::Stage::kSlow;
      } else {
        ++m_refused;
      }
    }
    if (queued) {
      // The job holds the exchange by value, as its connection may go first. m_mutex is free here
      // because Post() may run the job on this very thread once the pool has stopped.
      m_slow.Post([this, held, later] {
        HttpResponse out;
        try {
          later(out);
        } catch (...) {
          Refusal(out, 500, "the gateway failed to answer this request");
        }
        HttpResponse unused;  // let go of outside the lock
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          --m_slowRequests;
          // Only an exchange still in kSlow takes the answer: after a stop its response already
          // holds the refusal, which the event loop may be sending.
          if (held->stage == Exchange::Stage::kSlow) {
            held->response = std::move(out);
            held->stage = Exchange::Stage::kReady;
          } else {
            unused = std::move(out);
          }
        }
        // Outside the lock, as Wake() takes m_mutex itself.
        Wake(held);
      });
    } else {
      Refusal(exchange.response, 503,
              "the gateway has too many requests waiting; try again shortly");
      exchange.response.SetHeader("Retry-After", "5");
    }
  }
  // If the job finished before the connection could be parked, Park() returns kWoken and the stage
  // is read again; a stop that came in between is likewise seen on the next round.
  for (;;) {
    bool waiting = false;
    bool stopping = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (exchange.stage == Exchange::Stage::kSlow) {
        waiting = !m_stopping;
        stopping = m_stopping;
        // Its answer, when it comes, is let go of.
        if (stopping)
          exchange.stage = Exchange::Stage::kQueued;
      }
    }
    if (stopping)
      Refusal(exchange.response, 503, "the gateway is stopping");
    if (!waiting)
      break;
    // MHD_YES without a queued reply is allowed because the connection is suspended; once resumed,
    // libmicrohttpd calls Request() again with the same state.
    Parked parked = Park(exchange);
    if (parked == Parked::kYes)
      return MHD_YES;
  }
  exchange.stage = Exchange::Stage::kQueued;
  HttpResponse& answer = exchange.response;
  MHD_Response* response = nullptr;
  if (answer.source) {
    // This reference is freed by OnReadEnded() when the response goes. If the response cannot be
    // created that callback does not come, hence the delete below.
    auto* reader = new std::shared_ptr<Exchange>(held);
    response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &HttpCallbacks::OnRead,
                                          reader, &HttpCallbacks::OnReadEnded);
    if (response == nullptr) {
      delete reader;
      return MHD_NO;
    }
    // No chunk framing: the stream is the body until the connection closes, as a tuner sends it.
    MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    // A stream piece goes out in one write, so that a viewer costs a few system calls a second.
    int buffer = 512 * 1024;
    if (exchange.request.socket >= 0)
      setsockopt(exchange.request.socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    // Weak, because the exchange owns the source: a strong reference in the source's wake function
    // would keep both alive for good. Once the exchange is gone it locks to null, which Wake()
    // ignores.
    std::weak_ptr<Exchange> weak = held;
    answer.source->SetWake([this, weak] { Wake(weak.lock()); });
  } else {
    // A shared body is sent from its owner's memory without a copy or compression; an answer's own
    // body is first moved into a shared holder. Either way the reference passed to OnBodyFreed()
    // keeps the bytes in place until they are sent.
    std::shared_ptr<const void> keep = answer.shared;
    const char* data = answer.sharedData;
    size_t size = answer.sharedSize;
    if (!keep) {
      if (Compressible(answer.type) && answer.body.size() >= kCompressFrom &&
          !answer.HasHeader("Content-Encoding") && AcceptsGzip(exchange.request)) {
        std::string zipped;
        if (Gzip(answer.body, zipped)) {
          answer.body.swap(zipped);
          answer.SetHeader("Content-Encoding", "gzip");
        }
      }
      if (Compressible(answer.type) && answer.body.size() >= kCompressFrom &&
          !answer.HasHeader("Vary"))
        answer.SetHeader("Vary", "Accept-Encoding");
      // The pointer is taken only after the move: a short string keeps its bytes inside the
      // object, so an earlier pointer could be left behind.
      auto body = std::make_shared<const std::string>(std::move(answer.body));
      data = body->data();
      size = body->size();
      keep = body;
    }
    auto* kept = new std::shared_ptr<const void>(std::move(keep));
    response = MHD_create_response_from_buffer_with_free_callback_cls(
        size, const_cast<char*>(data), &HttpCallbacks::OnBodyFreed, kept);
    if (response == nullptr) {
      delete kept;
      return MHD_NO;
    }
  }
  if (!answer.type.empty())
    MHD_add_response_header(response, "Content-Type", answer.type.c_str());
  for (const auto& header : answer.headers)
    MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
  MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned int>(answer.status), response);
  // Gives up this function's reference only; a queued response lives on until it is sent, and one
  // that was not queued is freed here with its reader or body.
  MHD_destroy_response(response);
  return queued;
}

// A source returns bytes, 0 for nothing yet, or a negative number at its end. The 0 passed on is
// paired with a suspension; without it the event loop would keep asking.
ssize_t HttpServer::Read(Exchange& exchange, char* buffer, size_t size) {
  for (;;) {
    ssize_t got = exchange.response.source->Read(buffer, size);
    if (got > 0)
      return got;
    if (got < 0)
      return MHD_CONTENT_READER_END_OF_STREAM;
    switch (Park(exchange)) {
      case Parked::kYes:
        return 0;
      case Parked::kWoken:
        break;
      case Parked::kStopping:
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
  }
}

HttpServer::Parked HttpServer::Park(Exchange& exchange) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopping)
    return Parked::kStopping;
  // The wake came after the caller last looked, so it is sent back to look again.
  if (exchange.woken) {
    exchange.woken = false;
    return Parked::kWoken;
  }
  exchange.parked = true;
  m_parked.insert(&exchange);
  // Under the lock: a wake cannot come between the mark and the suspension.
  MHD_suspend_connection(exchange.connection);
  return Parked::kYes;
}

void HttpServer::Wake(const std::shared_ptr<Exchange>& exchange) {
  if (!exchange)
    return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (exchange->finished)
    return;
  // Several early wakes merge into one mark, which is enough since the caller then reads
  // everything afresh.
  if (!exchange->parked) {
    exchange->woken = true;
    return;
  }
  exchange->parked = false;
  m_parked.erase(exchange.get());
  MHD_resume_connection(exchange->connection);
}

void HttpServer::Finish(MHD_Connection* connection, std::shared_ptr<Exchange> exchange) {
  const MHD_ConnectionInfo* record =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  std::shared_ptr<HttpBodySource> source = std::move(exchange->response.source);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // From here a late Wake(), from a slow job or the source, leaves the connection alone.
    exchange->finished = true;
    if (exchange->parked) {
      exchange->parked = false;
      m_parked.erase(exchange.get());
    }
    if (exchange->counted)
      --m_active;
    exchange->counted = false;
  }
  // The empty job merely carries the reference, which is dropped when the job is destroyed on a
  // slow thread.
  if (source)
    m_slow.Post([source = std::move(source)] {});
  // Kept alive, it waits for its next request among the others.
  if (record != nullptr && record->socket_context != nullptr)
    m_waitingRoom.Idle(static_cast<WaitingRoom::Place*>(record->socket_context));
}
