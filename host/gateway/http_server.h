// The gateway's HTTP server, on libmicrohttpd's event loop: a connection costs no thread while
// it sends its head, waits for its next request or for the next piece of a live stream. Work that
// waits (tuning a channel) runs on a few threads of the server's own while its connection is
// parked. Waiting connections are bounded per address and in all, the oldest let go first.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http_message.h"
#include "job_threads.h"
#include "waiting_room.h"

struct MHD_Connection;
struct MHD_Daemon;

struct HttpLimits {
  size_t maxActive = 512;     // requests being answered at once (each viewer is one)
  size_t maxWaiting = 16384;  // connections without a request yet, in all
  size_t maxWaitingPerAddress = 64;
  std::chrono::milliseconds headDeadline{10000};  // for a whole head, and idle between bytes
  size_t headLimit = 16 * 1024;                   // a longer head is refused (431)
  size_t bodyLimit = 1024;                        // a longer body is refused (413)
  // Requests answered beyond maxActive when they ask for /status, so that it is answered under
  // any load.
  size_t statusReserve = 16;
  // Threads that run the requests that wait (a tune); each waits for one at a time.
  size_t slowThreads = 8;
  size_t slowQueue = 256;  // slow requests waiting for one of them; more are refused (503)
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  // Before routing: true when it answered the request itself.
  using Gate = std::function<bool(const HttpRequest&, HttpResponse&)>;

  explicit HttpServer(HttpLimits limits);
  ~HttpServer();  // Stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void SetGate(Gate gate) { m_gate = std::move(gate); }
  // Answers a path no route matches.
  void SetNotFound(Handler handler) { m_notFound = std::move(handler); }

  // Binds and listens (port 0: a free one); connections wait in the queue until Start().
  bool Bind(const std::string& address, int port, std::string& error);
  int Port() const { return m_port; }
  // Serves what came meanwhile and what comes next; false with `error` telling why.
  bool Start(std::string& error);
  // Ends the parked connections' waits and closes every connection.
  void Stop();

  size_t Active() const;
  size_t Waiting() const;
  int64_t RefusedConnections() const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  struct Exchange;

  friend struct HttpCallbacks;

  // The request's handling, each time libmicrohttpd calls for it.
  int Request(MHD_Connection* connection, const char* url, const char* method, const char* upload,
              size_t* uploadSize, void** state);
  ssize_t Read(Exchange& exchange, char* buffer, size_t size);
  // Routes a complete request; the response is in `exchange`.
  void Answer(Exchange& exchange);
  // The checks before routing (load, method, host, access): true when they answered.
  bool Check(Exchange& exchange);
  // The request ended (answered, or its connection gone); what its answer held is let go on a
  // slow thread, as a viewer's leaving may wait for its tuner to stop.
  void Finish(MHD_Connection* connection, std::shared_ptr<Exchange> exchange);
  // Sends the answer, or hands it to a slow thread and parks the connection until it is ready.
  int Queue(MHD_Connection* connection, const std::shared_ptr<Exchange>& exchange);
  void Started(MHD_Connection* connection, void** socketState);

  // Parking: the connection sleeps without a thread until Wake().
  enum class Parked { kYes, kWoken, kStopping };
  Parked Park(Exchange& exchange);
  void Wake(const std::shared_ptr<Exchange>& exchange);

  const HttpLimits m_limits;
  std::vector<Route> m_routes;
  Gate m_gate;
  Handler m_notFound;
  int m_listen = -1;
  int m_port = 0;
  MHD_Daemon* m_daemon = nullptr;

  WaitingRoom m_waitingRoom;
  JobThreads m_slow;  // the requests that wait, and the viewers' leaving

  mutable std::mutex m_mutex;  // guards everything below
  std::set<Exchange*> m_parked;
  size_t m_active = 0;
  int64_t m_refused = 0;
  bool m_stopping = false;
  size_t m_slowRequests = 0;  // requests handed to m_slow and not answered yet
};
