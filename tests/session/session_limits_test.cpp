// The transport's bounds, each of which takes seconds to reach: the number of 503 retries, a
// server that accepts and then says nothing, and a connection that is never accepted.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "http_transport.h"
#include "loopback_socket.h"
#include "scripted_server.h"

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

long long MillisecondsSince(steady_clock::time_point start) {
  return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

TEST(TransportLimitsTest, GivesUpAfterTenAttemptsWhileTheServerStaysBusy) {
  ScriptedServer server;
  ScriptedReply busy;
  busy.status = 503;
  busy.body = "{\"busy\":true}";
  server.Script("busy", {busy});
  auto start = steady_clock::now();
  EXPECT_EQ(HttpGet(server.BaseUrl() + "/t/busy", ""), "");
  EXPECT_EQ(server.Count("busy"), static_cast<size_t>(kHttpMaxAttempts));
  long long elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, (kHttpMaxAttempts - 1) * 1000LL - 100);
  EXPECT_LT(elapsed, (kHttpMaxAttempts - 1) * 1000LL + 3000);
}

TEST(TransportLimitsTest, ASilentServerIsDroppedAfterTheStallTime) {
  ScriptedServer server;
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  server.Handle("silent", [&](const RecordedRequest&) {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait_for(lock, seconds(kHttpStallSeconds + 30), [&] { return done; });
    ScriptedReply late;
    late.body = "{\"late\":true}";
    return late;
  });
  auto start = steady_clock::now();
  EXPECT_EQ(HttpGet(server.BaseUrl() + "/t/silent", ""), "");
  long long elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, kHttpStallSeconds * 1000LL - 1000);
  EXPECT_LT(elapsed, kHttpStallSeconds * 1000LL + 5000);
  EXPECT_EQ(server.Count("silent"), 1u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  released.notify_all();
}

// A body trickled at one byte per 0.9 s passes the no-progress rule; the whole request still ends
// at its deadline, and 503s whose bodies trickle share that one deadline.
TEST(TransportLimitsTest, ATrickledBodyEndsAtTheRequestsDeadline) {
  ScriptedServer server;
  ScriptedReply trickled;
  trickled.body = std::string(200, ' ') + "{}";
  trickled.trickle = milliseconds(900);
  ScriptedReply busy = trickled;
  busy.status = 503;
  server.Script("slow", {trickled});
  server.Script("busy", {busy});
  for (const char* function : {"slow", "busy"}) {
    auto start = steady_clock::now();
    EXPECT_EQ(HttpGet(server.BaseUrl() + "/t/" + function, ""), "") << function;
    long long elapsed = MillisecondsSince(start);
    printf("%s: trickled reply ended after %lld ms\n", function, elapsed);
    EXPECT_GE(elapsed, kHttpDeadlineSeconds * 1000LL - 1000) << function;
    EXPECT_LT(elapsed, kHttpDeadlineSeconds * 1000LL + 3000) << function;
    EXPECT_EQ(server.Count(function), 1u) << function;
  }
}

TEST(TransportLimitsTest, AConnectionNeverAcceptedTimesOut) {
  // A listener that never accepts, its queue filled: further connection attempts go unanswered.
  int port = 0;
  int listener = ListenOnLoopback(0, port);
  ASSERT_GE(listener, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    fillers.push_back(fd);
  }
  usleep(200 * 1000);

  auto start = steady_clock::now();
  EXPECT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(port) + "/v2.0/json/x", ""), "");
  long long elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, kHttpConnectTimeoutSeconds * 1000LL - 1000);
  EXPECT_LT(elapsed, kHttpConnectTimeoutSeconds * 1000LL + 5000);

  for (int fd : fillers)
    close(fd);
  close(listener);
}

}  // namespace
