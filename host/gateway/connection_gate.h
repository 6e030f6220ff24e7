// The gateway's HTTP server with bounded connections: a connection waits in one poller, costing
// no thread, until its whole request head has come (or its deadline passed), and only then gets a
// thread of its own to be answered on. Past the cap a request is answered 503 with the reason;
// /status is answered whatever the load. An answered connection is closed the way a client reads
// its answer: our side shut, then what the client still sends (a refused request's body) drained
// in the poller, a bounded amount for a bounded time, so the close is no reset that beats the
// reply.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ConnectionLimits {
  size_t maxActive = 512;    // requests being answered at once (each viewer is one)
  size_t maxWaiting = 4096;  // connections whose request head has not all come yet
  // Of those, from one address: past it that address's oldest waiting connection is let go, so
  // one address cannot fill the gateway's waiting room.
  size_t maxWaitingPerAddress = 64;
  std::chrono::milliseconds headDeadline{10000};
  // Threads kept idle for the next requests; one more ends when its request is answered.
  size_t keptIdleThreads = 8;
};

class GatewayServer : public httplib::Server {
 public:
  explicit GatewayServer(ConnectionLimits limits);
  ~GatewayServer() override;  // StopGate()

  // After the bind: a listen queue for bursts of thousands of connections (httplib's is 5, and a
  // full queue leaves a client's connection hanging for seconds).
  void WidenListenQueue();
  // Ends the poller and waits for the requests being answered; after Server::stop().
  void StopGate();
  size_t Active() const;
  size_t Waiting() const;
  int64_t RefusedConnections() const;
  // Called with each request once its head is read, before routing.
  std::function<void(httplib::Request&)> setupRequest;

 private:
  bool process_and_close_socket(socket_t sock) override;

  struct Waiter {
    int sock;
    std::chrono::steady_clock::time_point deadline;
    size_t seen;          // head bytes seen so far (a closing connection: bytes drained)
    std::string address;  // the client's, as bytes (empty for a closing connection)
    bool kept = false;    // kept open after an answer, for the client's next request
  };
  // kEnded: the client shut its side before the head's end, so the head can never complete.
  enum class Head { kComplete, kIncomplete, kTooLong, kClosed, kEnded };
  static Head Peek(Waiter& waiter, bool peerShut = false);
  // Answers a waiting connection that is let go to make room.
  void Evict(Waiter& waiter, bool ownAddress);
  void Poll();
  // Hands a connection whose head is complete to a thread, or refuses it.
  void Dispatch(int sock);
  void Answer(int sock);
  // Puts an answered connection back among the waiting for its next request; false when it is
  // to be closed instead.
  bool KeepOpen(int sock);
  void Serve();
  // Joins the threads that ended (they cannot join themselves).
  void JoinEnded();
  // Writes a short complete reply on a connection that will not be served (best effort), then
  // closes it as Linger() does.
  void Refuse(int sock, int status, const std::string& reason, const std::string& text);
  // Shuts our side and leaves the rest of the close to the poller.
  void Linger(int sock);
  // Drains a closing connection; false once it is to be closed.
  static bool Drain(Waiter& closing);

  const ConnectionLimits m_limits;
  int m_wake[2] = {-1, -1};
  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_work;
  std::vector<Waiter> m_incoming;         // accepted, not yet in the poller's list
  std::vector<Waiter> m_closingIncoming;  // answered, not yet in the poller's list
  size_t m_closing = 0;                   // connections lingering in all
  std::deque<int> m_ready;                // complete heads waiting for a thread
  std::map<std::thread::id, std::thread> m_threads;
  std::vector<std::thread> m_ended;  // ended by themselves, to be joined
  size_t m_idleThreads = 0;
  size_t m_active = 0;
  size_t m_waiting = 0;
  int64_t m_refused = 0;
  bool m_stopping = false;
  std::thread m_poller;
};
