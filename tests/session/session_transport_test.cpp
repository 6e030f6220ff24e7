// The HTTP transport against a real server on 127.0.0.1: the request it sends, what comes
// back for each kind of answer, and the 503 retries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "http_transport.h"
#include "loopback_socket.h"
#include "scripted_server.h"
#include "zarvo_tv.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// An empty `location` suits replies that are not redirects; the redirect tests pass a path on the
// same server or a full URL.
ScriptedReply Reply(int status, const std::string& body, const std::string& location = "") {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body;
  reply.location = location;
  return reply;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own server and
// request counts from zero.
class TransportTest : public ::testing::Test {
 protected:
  // Scripts and counts go by the bare function name, while the URL needs the "/t/" prefix: "ok" is
  // requested as "/t/ok".
  std::string Url(const std::string& function) const {
    return m_server.BaseUrl() + "/t/" + function;
  }

  ScriptedServer m_server;
};

TEST_F(TransportTest, ReturnsTheBodyOfA200ByteForByte) {
  // The explicit length keeps the zero byte and what follows it; built from the literal alone, the
  // string would end after 11 bytes, at the newline.
  const std::string body("{\"a\":\"\xD0\x98\"}\n\0tail  ", 17);
  m_server.Script("ok", 200, body);
  EXPECT_EQ(HttpGet(Url("ok") + "?x=1&y=2", ""), body);
  ASSERT_EQ(m_server.Requests().size(), 1u);
  EXPECT_EQ(m_server.Requests()[0].path, "/t/ok");
  EXPECT_EQ(m_server.Requests()[0].query, "x=1&y=2");
}

TEST_F(TransportTest, EmptyCookieTextStillSendsTheRequestWithoutACookie) {
  m_server.Script("ok", 200, "{}");
  EXPECT_EQ(HttpGet(Url("ok"), CookieText(ParamList())), "{}");
  ASSERT_EQ(m_server.Requests().size(), 1u);
  EXPECT_FALSE(m_server.Requests()[0].hasCookieHeader);
  EXPECT_EQ(m_server.Requests()[0].cookie, "");
}

TEST_F(TransportTest, CookiesTravelAsOneHeaderInAscendingNameOrder) {
  m_server.Script("ok", 200, "{}");
  ParamList cookies;
  cookies["zeta"] = "2";
  cookies["PHPSESSID"] = "abc";
  cookies["alpha"] = "1";
  EXPECT_EQ(HttpGet(Url("ok"), CookieText(cookies)), "{}");
  ASSERT_EQ(m_server.Requests().size(), 1u);
  // Byte-wise order: upper case sorts before lower case.
  EXPECT_EQ(m_server.Requests()[0].cookie, "PHPSESSID=abc; alpha=1; zeta=2");
}

// Unlike query parameters, cookie values keep their spaces as they are, and no separator follows
// the last pair.
TEST(CookieTextTest, JoinsPairsUnescaped) {
  EXPECT_EQ(CookieText(ParamList()), "");
  EXPECT_EQ(CookieText(ParamList{{"sid", "a b"}}), "sid=a b");
  EXPECT_EQ(CookieText(ParamList{{"b", "2"}, {"a", "1"}}), "a=1; b=2");
}

TEST_F(TransportTest, Busy503TwiceThen200AsksThreeTimesASecondApart) {
  m_server.Script("busy", {Reply(503, "first"), Reply(503, "second"), Reply(200, "third")});
  EXPECT_EQ(HttpGet(Url("busy"), "sid=1"), "third");
  std::vector<RecordedRequest> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Each request is compared with the one before it, so three requests give two gaps. The lower
  // bound sits slightly under a second to tolerate timer rounding, and the cookie has to be sent
  // again on each retry.
  for (size_t i = 1; i < requests.size(); ++i) {
    auto gap = std::chrono::duration_cast<milliseconds>(requests[i].time - requests[i - 1].time);
    EXPECT_GE(gap.count(), 950) << "between attempts " << i << " and " << i + 1;
    EXPECT_LT(gap.count(), 2000) << "between attempts " << i << " and " << i + 1;
    EXPECT_EQ(requests[i].cookie, "sid=1");
  }
}

TEST_F(TransportTest, OtherFinalStatusesGiveTheEmptyText) {
  // Even 201 and 204 count as failures here: only a 200 hands its body on. 503 is absent because
  // it is retried.
  for (int status : {404, 500, 502, 201, 204}) {
    m_server.Script("fail", status, "{\"error\":\"body\"}");
    EXPECT_EQ(HttpGet(Url("fail"), ""), "") << "status " << status;
  }
  // Scripting "fail" again replaces the reply but keeps the count, so five statuses add up to five
  // requests.
  EXPECT_EQ(m_server.Count("fail"), 5u);  // none of them is retried
}

TEST_F(TransportTest, FollowsARedirectToItsTarget) {
  m_server.Script("moved", {Reply(302, "old", "/t/target")});
  m_server.Script("target", 200, "new");
  EXPECT_EQ(HttpGet(Url("moved"), ""), "new");
  EXPECT_EQ(m_server.Functions(), (std::vector<std::string>{"moved", "target"}));
}

TEST_F(TransportTest, FollowsAtMostFiveRedirects) {
  // The last scripted reply repeats, so this single one redirects to itself without end. The count
  // is the first request plus the redirects followed, and the "again" body is not returned.
  m_server.Script("loop", {Reply(302, "again", "/t/loop")});
  EXPECT_EQ(HttpGet(Url("loop"), ""), "");
  EXPECT_EQ(m_server.Count("loop"), 1u + kHttpMaxRedirects);

  // Five hops still arrive.
  m_server.Script("h1", {Reply(302, "", "/t/h2")});
  m_server.Script("h2", {Reply(302, "", "/t/h3")});
  m_server.Script("h3", {Reply(302, "", "/t/h4")});
  m_server.Script("h4", {Reply(302, "", "/t/h5")});
  // This is the fifth redirect, h1 to h2 being the first, so "end" is reached exactly at the
  // limit.
  m_server.Script("h5", {Reply(302, "", "/t/end")});
  m_server.Script("end", 200, "arrived");
  EXPECT_EQ(HttpGet(Url("h1"), ""), "arrived");
}

TEST_F(TransportTest, RedirectsToOtherSchemesAreNotFollowed) {
  // mkstemp writes the final name into this array, so it must be writable. The file really exists
  // with content, so an empty answer means the scheme was refused, not that the file was missing.
  char path[] = "/tmp/zarvo-transport-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "{\"secret\":1}", 12), 12);
  close(fd);
  m_server.Script("local", {Reply(302, "", std::string("file://") + path)});
  EXPECT_EQ(HttpGet(Url("local"), ""), "");
  EXPECT_EQ(m_server.Count("local"), 1u);
  EXPECT_EQ(HttpGet(std::string("file://") + path, ""), "");
  unlink(path);
}

TEST_F(TransportTest, AnUnreachablePortGivesTheEmptyTextAtOnceWithoutRetry) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/v2.0/json/login";
  auto start = steady_clock::now();
  EXPECT_EQ(HttpGet(url, "sid=1"), "");
  // The bound is below the one-second pause between 503 attempts, so a retry after that pause
  // would fail the test.
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count(), 900);
}

TEST(TransportCutTest, AReplyCutShortIsNoReply) {
  // A server that promises 100 bytes, sends a few and hangs up.
  int port = 0;
  int listener = ListenOnLoopback(1, port);
  ASSERT_GE(listener, 0);
  std::thread server([listener] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
      return;
    char request[4096];
    // The request is read before answering because closing a socket with unread input can reset
    // the connection and lose the partial reply.
    ssize_t ignored = read(fd, request, sizeof(request));
    (void)ignored;
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"sid\":\"s1\"}";
    // The size less one leaves out the terminating zero, so 12 body bytes arrive of the 100
    // promised.
    ignored = write(fd, reply, sizeof(reply) - 1);
    close(fd);
  });
  EXPECT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(port) + "/t/cut", ""), "");
  // The thread uses the listener, so it is joined before the descriptor is closed.
  server.join();
  close(listener);
}

TEST(QueryTextTest, EmptyListGivesNoQuestionMark) {
  EXPECT_EQ(QueryText(ParamList()), "");
}

TEST(QueryTextTest, ParametersInAscendingNameOrder) {
  ParamList params;
  params["pass"] = "secret";
  params["login"] = "viewer";
  EXPECT_EQ(QueryText(params), "?login=viewer&pass=secret");
}

TEST(QueryTextTest, NumbersAndUnreservedCharactersAreSentAsTheyAre) {
  ParamList params;
  params["cid"] = "-1001";
  params["date"] = "20140130";
  params["x"] = "Az09-._~";
  EXPECT_EQ(QueryText(params), "?cid=-1001&date=20140130&x=Az09-._~");
}

TEST(QueryTextTest, EverythingElseIsPercentEncoded) {
  ParamList params;
  params["pass"] = "a&b=c d#e";
  params["login"] = "\xD0\x98+/?%";
  params["k y"] = "";
  // Names are encoded as well as values, and an empty value keeps its "=". A space becomes %20, a
  // literal "+" becomes %2B, and the two-byte letter is encoded byte by byte.
  EXPECT_EQ(QueryText(params), "?k%20y=&login=%D0%98%2B%2F%3F%25&pass=a%26b%3Dc%20d%23e");
}

TEST(ReplySinkTest, AppendsEveryByteAndReportsThemAll) {
  std::string sink = "ab";
  char data[] = {'c', '\0', 'd', 'e', 'f', 'g'};
  // The result is size times count, 2 * 3 = 6, and the text already in the sink stays in front.
  EXPECT_EQ(HttpCollectReply(data, 2, 3, &sink), 6u);
  EXPECT_EQ(sink, std::string("abc\0defg", 8));
  EXPECT_EQ(HttpCollectReply(data, 1, 0, &sink), 0u);
  EXPECT_EQ(sink.size(), 8u);
}

}  // namespace
