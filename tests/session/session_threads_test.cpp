// One ZarvoTV called from several host threads at once: a renewal runs once for every caller
// that saw the session expire, and no call waits for another call's request.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scripted_server.h"
#include "scripted_session.h"
#include "zarvo_tv.h"

namespace {

const char kExpired[] = R"({"error":{"code":11}})";

class SessionThreadsTest : public ::testing::Test {
 protected:
  SessionThreadsTest() { ScriptSession(m_server); }

  std::unique_ptr<ZarvoTV> Connect() {
    auto tv = std::make_unique<ZarvoTV>(nullptr, "viewer", "secret");
    m_server.ClearRequests();
    return tv;
  }

  ScriptedServer m_server;
  ScopedEnv m_api{"ZARVO_API_URL", m_server.BaseUrl()};
};

// Calls that all see code 11 together: one login runs, the others wait for its session and
// repeat their request with it.
TEST_F(SessionThreadsTest, CallersSeeingTheSessionExpireTogetherShareOneLogin) {
  auto tv = Connect();
  // The first session expires for everyone; a held login lets all callers see it first.
  m_server.Handle("x", [](const RecordedRequest& request) {
    ScriptedReply reply;
    reply.body = request.cookie == "SID=s2" ? R"({"ok":1})" : kExpired;
    return reply;
  });
  ScriptedReply granted;
  granted.body = R"({"sid":"s2","sid_name":"SID"})";
  HeldReplies login(granted);
  m_server.Handle("login", login.Handler());

  const int kCallers = 5;
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] { ok += tv->CallApiFunction("x", ParamList()) == R"({"ok":1})"; });
  }
  ASSERT_TRUE(login.WaitArrived(1));
  // Every caller has had its expired reply before the login is let through.
  for (int wait = 0; wait < 500 && m_server.Count("x") < kCallers; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(m_server.Count("x"), static_cast<size_t>(kCallers));
  login.Release();
  for (std::thread& caller : callers)
    caller.join();
  EXPECT_EQ(ok.load(), kCallers);
  EXPECT_EQ(m_server.Count("login"), 1u);
  EXPECT_EQ(m_server.Count("x"), 2u * kCallers);
}

// A request the service never answers holds up no other caller: a stream address, a setting
// change and the catalogue all go through meanwhile.
TEST_F(SessionThreadsTest, AStalledRequestHoldsUpNoOtherCall) {
  auto tv = Connect();
  HeldReplies guide;
  m_server.Handle("epg3", guide.Handler());
  m_server.Script("get_url", 200, R"({"url":"http/ts://127.0.0.1/s"})");
  m_server.Script("settings_set", 200, "{}");
  m_server.Script("channel_list", 200, R"({"groups":[{"name":"A","channels":[{"id":1}]}]})");
  std::atomic<bool> guideDone{false};
  std::thread stalled([&] {
    tv->GetEpg(1, 1700000000, 1700086400);
    guideDone = true;
  });
  ASSERT_TRUE(guide.WaitArrived(1));
  EXPECT_EQ(tv->GetUrl(1), "http://127.0.0.1/s");
  tv->SetStreamerId(4);
  EXPECT_EQ(m_server.Count("settings_set"), 1u);
  ASSERT_TRUE(tv->GetChannelList());
  EXPECT_EQ(tv->GetChannelList()->size(), 1u);
  EXPECT_FALSE(guideDone);
  guide.Release();
  stalled.join();
}

// Destruction's cancel ends a request in flight without waiting for the service, the 503
// pause included; resumed, the client works again.
TEST_F(SessionThreadsTest, CancelEndsRequestsInFlightAndResumeRestoresThem) {
  auto tv = Connect();
  HeldReplies held;
  m_server.Handle("held", held.Handler());
  ScriptedReply busy;
  busy.status = 503;
  m_server.Script("busy", {busy});
  std::string heldReply = "unset";
  std::string busyReply = "unset";
  std::thread a([&] { heldReply = tv->CallApiFunction("held", ParamList()); });
  std::thread b([&] { busyReply = tv->CallApiFunction("busy", ParamList()); });
  ASSERT_TRUE(held.WaitArrived(1));
  for (int wait = 0; wait < 500 && m_server.Count("busy") < 1; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  tv->CancelRequests();
  a.join();
  b.join();
  EXPECT_EQ(heldReply, "");
  EXPECT_EQ(busyReply, "");
  EXPECT_EQ(held.Arrived(), 1u);
  EXPECT_LT(m_server.Count("busy"), 3u);
  EXPECT_EQ(tv->CallApiFunction("logout", ParamList()), "");
  tv->ResumeRequests();
  EXPECT_EQ(tv->CallApiFunction("logout", ParamList()), "{}");
  held.Release();
}

}  // namespace
