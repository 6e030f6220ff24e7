// pvr-host serve on a home network: bounded connections, the Host it answers to, who it
// serves (--allow, --token), HDHomeRun clients' checks, live streams asked for byte ranges,
// lifetime totals, and a port in use told before the login.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "gateway_fixture.h"

namespace {

using namespace std::chrono_literals;

// Drives a running gateway over the network and checks what it answers, whom it refuses and when
// it closes. Most tests start it with StartGateway, or run the binary as a Subprocess when
// start-up itself is the subject, then send requests through Fetch or a RawConnection.
// RawConnection writes the exact bytes given and uses WholeResponse to tell when a reply is
// complete, so one socket can carry several requests in turn; StatusOf reads the code from the
// reply. Tests that loop over a table of cases hold the input and the expected answer side by
// side.
class GatewayNetworkTest : public GatewayTest {
 protected:
  int Port() const { return std::stoi(Base().substr(Base().rfind(':') + 1)); }
};

// A raw connection to the gateway, for what curl will not send.
// Whether `got` holds a whole response: a head, and the body its length or last chunk ends.
bool WholeResponse(const std::string& got) {
  // The blank line closes the head. Until it has arrived neither a length nor a chunked marker can
  // be relied on, so the response counts as unfinished.
  size_t headEnd = got.find("\r\n\r\n");
  if (headEnd == std::string::npos)
    return false;
  std::string head = got.substr(0, headEnd);
  // Header names are case-insensitive in HTTP, so the head is lowered once and the searches below
  // need one spelling each. The cast to unsigned char matters because tolower is undefined for
  // negative values.
  for (char& c : head)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t length = head.find("\r\ncontent-length: ");
  // The searched text is 18 characters long, so the number starts at length + 18, and the 4 is the
  // blank line. A head of 100 bytes before its blank line with a length of 20 is whole at 124
  // bytes.
  if (length != std::string::npos)
    return got.size() >= headEnd + 4 + std::stoul(head.substr(length + 18));
  // The 9 is the blank line's 4 bytes plus the 5 of the last chunk. Without that minimum, a look
  // at the final 5 bytes could reach back into the head.
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos)
    return got.size() >= headEnd + 9 && got.compare(got.size() - 5, 5, "0\r\n\r\n") == 0;
  return false;  // ends when the connection does
}

class RawConnection {
 public:
  RawConnection(const std::string& address, int port) {
    bool v6 = address.find(':') != std::string::npos;
    // Close-on-exec keeps the socket out of the programs the tests start. A child that inherited
    // it would hold the connection open after close() here.
    m_sock = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sockaddr_storage has room for either address family, and connect() is told through `length`
    // how much of it is in use. The address must be numeric and without brackets, since inet_pton
    // resolves no names.
    sockaddr_storage target{};
    socklen_t length;
    if (v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
      length = sizeof(*in6);
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&target);
      in4->sin_family = AF_INET;
      in4->sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
      length = sizeof(*in4);
    }
    m_connected = connect(m_sock, reinterpret_cast<sockaddr*>(&target), length) == 0;
  }
  ~RawConnection() { close(m_sock); }
  bool Connected() const { return m_connected; }
  // MSG_NOSIGNAL turns a write to a connection the gateway has closed into an error return. The
  // default SIGPIPE would end the whole test program.
  void Send(const std::string& text) {
    ssize_t ignored = send(m_sock, text.data(), text.size(), MSG_NOSIGNAL);
    (void)ignored;
  }
  // What comes until one whole response is there (by its length or its last chunk), the gateway
  // closes, `limit` bytes are there, or `wait` passed.
  std::string Receive(std::chrono::milliseconds wait = kStuck, size_t limit = 1 << 20) {
    std::string got;
    // The deadline is set once for the whole call, so a peer that sends a byte now and then can't
    // stretch the wait: each poll gets only the time that is left.
    auto end = std::chrono::steady_clock::now() + wait;
    while (got.size() < limit && !WholeResponse(got)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      struct pollfd fd = {m_sock, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
        break;
      char buffer[65536];
      ssize_t n = recv(m_sock, buffer, sizeof(buffer), 0);
      // Zero means the gateway closed, a negative value that the read failed. Either way the
      // caller gets what came before, which may be empty or half a reply.
      if (n <= 0)
        break;
      // One read may bring up to 65536 bytes, so the result can be longer than `limit`; the limit
      // only stops further reads. Bytes past a whole response are returned with it and not kept
      // for the next call, so a request should be sent after the reply before it was received.
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int m_sock = -1;
  bool m_connected = false;
};

std::string Get(const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// "HTTP/1.1 " is 9 characters and atoi stops at the space after the code, so "HTTP/1.1 503 Busy"
// gives 503. An empty reply or another protocol version gives 0, which equals no status a test
// expects.
int StatusOf(const std::string& reply) {
  return reply.compare(0, 9, "HTTP/1.1 ") == 0 ? atoi(reply.c_str() + 9) : 0;
}

// This machine's first address that is not loopback, if it has one.
std::string OwnNonLoopbackAddress() {
  Subprocess hostname({"hostname", "-I"}, {});
  hostname.Wait();
  std::string out = hostname.Out();
  // The command prints addresses separated by spaces, and the first one is taken. If that is an
  // IPv6 address, or there is none, the dot is missing and the result is empty, which callers
  // treat as "no such address".
  std::string first = out.substr(0, out.find_first_of(" \n"));
  return first.find('.') != std::string::npos ? first : "";
}

TEST_F(GatewayNetworkTest, IdleAndSlowConnectionsNeitherStarveViewersNorStatus) {
  StartGateway({"--max-connections", "6"});
  // Connections that send nothing, or a head that never ends, hold no thread.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<RawConnection>("127.0.0.1", Port()));
    // Odd ones send an unfinished head, even ones nothing. The last, number 299, is odd, so
    // idle.back() below is a connection with a partial head.
    if (i % 2 == 1)
      idle.back()->Send("GET /playlist.m3u HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  EXPECT_EQ(Fetch("/status").status, 200);
  // Six viewers fill the cap; the seventh is told why, and /status still answers.
  std::vector<std::unique_ptr<RawConnection>> viewers;
  for (int i = 0; i < 6; ++i) {
    viewers.push_back(std::make_unique<RawConnection>("127.0.0.1", Port()));
    viewers.back()->Send(Get("/stream/1", "127.0.0.1"));
    // Twelve bytes, "HTTP/1.1 200", are enough for the status. A stream has no end to wait for,
    // and the connection must stay open so that this viewer still counts when the seventh arrives.
    EXPECT_EQ(StatusOf(viewers.back()->Receive(kStuck, 9 + 3)), 200) << "viewer " << i;
  }
  RawConnection seventh("127.0.0.1", Port());
  seventh.Send(Get("/stream/1", "127.0.0.1"));
  std::string refused = seventh.Receive();
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("limit of 6 requests and viewers"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Retry-After:"), std::string::npos) << refused;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Fetch("/status").status, 200) << "/status past the cap";
  // A head still not complete at its deadline (10 s) is closed (the newest: past 64 waiting from
  // one address the oldest were let go).
  EXPECT_EQ(idle.back()->Receive(), "") << "a partial head kept past its deadline";
}

TEST_F(GatewayNetworkTest, SmallDocumentsKeepTheConnectionStreamsEndIt) {
  StartGateway();
  // An HDHomeRun client polls on one connection.
  RawConnection client("127.0.0.1", Port());
  for (int i = 0; i < 3; ++i) {
    client.Send(Get("/lineup_status.json", "127.0.0.1"));
    // The whole reply has to be read before the next request goes out, or its remainder would be
    // taken for the start of the next answer.
    std::string reply = client.Receive();
    EXPECT_EQ(StatusOf(reply), 200) << "request " << i << " on one connection: " << reply;
    EXPECT_EQ(reply.find("Connection: close"), std::string::npos) << reply;
  }
  // Asked to close, or a stream (its body runs until the close), the connection ends.
  client.Send("GET /lineup_status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(client.Receive()), 200);
  EXPECT_EQ(client.Receive(), "") << "still open after Connection: close";
  RawConnection refused("127.0.0.1", Port());
  refused.Send(Get("/lineup_status.json", "elsewhere.example"));
  EXPECT_EQ(StatusOf(refused.Receive()), 403);
  EXPECT_EQ(refused.Receive(), "") << "still open after a refusal";
  RawConnection head("127.0.0.1", Port());
  // A stream's head carries neither a length nor chunks, so WholeResponse stays false and this
  // read goes on until the gateway closes. With HEAD there is no body, so that happens at once; a
  // GET would keep sending.
  head.Send("HEAD /stream/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string reply = head.Receive();
  EXPECT_EQ(StatusOf(reply), 200) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_EQ(head.Receive(), "") << "still open after a stream's HEAD";
}

TEST_F(GatewayNetworkTest, OnlyItsOwnNamesAreAnsweredAndUrlsComeFromItsAddress) {
  StartGateway();
  std::string port = std::to_string(Port());
  struct Case {
    std::string host;
    int status;
  };
  // The accepted hosts include a loopback name in mixed case with a trailing dot.
  // "127.0.0.1.evil.example" begins with an accepted name and must still be refused, so a
  // comparison of prefixes would fail here. The last one has characters that are special in
  // markup.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost.:" + port, 200},
      {"[::1]:" + port, 200},
      {"evil.example", 403},
      {"evil.example:" + port, 403},
      {"127.0.0.1.evil.example:" + port, 403},
      {"a\"b<c>", 403},
  };
  for (const Case& c : cases) {
    // Each case connects to the same address; only the Host header differs, so the status depends
    // on that alone.
    RawConnection connection("127.0.0.1", Port());
    connection.Send(Get("/playlist.m3u", c.host));
    std::string reply = connection.Receive();
    EXPECT_EQ(StatusOf(reply), c.status) << c.host << "\n" << reply.substr(0, 300);
    if (c.status == 200) {
      // Whatever name reached it, the URLs are its own address's.
      EXPECT_EQ(reply.find("evil"), std::string::npos);
      EXPECT_NE(reply.find("\n" + Base() + "/stream/1\n"), std::string::npos) << reply;
    } else {
      EXPECT_NE(reply.find("its own names only"), std::string::npos) << reply;
    }
  }
  // HTTP/1.0 without a Host is a player, not a browser.
  RawConnection old("127.0.0.1", Port());
  old.Send("GET /discover.json HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusOf(old.Receive()), 200);
  // Four of the cases above expect 403, and neither the accepted ones nor the request without a
  // Host may add to the count. A new refused case in the table changes this number.
  EXPECT_EQ(Status()["refusedHosts"].asInt(), 4);
}

TEST_F(GatewayNetworkTest, PublicUrlIsTheBaseOfItsUrlsAndOneOfItsNames) {
  // The option ends in a slash while the expected addresses have just one before "stream" and none
  // after the port, so the slash has to be dropped when URLs are built.
  StartGateway({"--public-url", "http://tv.home.arpa:8089/"});
  Reply playlist = Fetch("/playlist.m3u");
  EXPECT_NE(playlist.body.find("\nhttp://tv.home.arpa:8089/stream/1\n"), std::string::npos)
      << playlist.body;
  Json::Value discover = ParseJson(Fetch("/discover.json", {"-H", "Host: tv.home.arpa:8089"}).body);
  EXPECT_EQ(discover["BaseURL"].asString(), "http://tv.home.arpa:8089");
  EXPECT_EQ(Fetch("/discover.json", {"-H", "Host: other.home.arpa:8089"}).status, 403);
}

TEST_F(GatewayNetworkTest, BeyondLoopbackItWantsATokenOrAllowedNetworks) {
  StartStandIn();
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: it serves
  };
  // The cases with an error must fail for their arguments alone. A prefix of 33 is beyond the 32
  // bits of an IPv4 address, and a public URL must be http even when the listening address is left
  // at its default.
  const std::vector<Case> cases = {
      {{"--listen", "0.0.0.0:0"}, "would let anyone on the network watch: add --token"},
      {{"--listen", "[::]:0"}, "--allow NETWORK"},
      {{"--listen", "0.0.0.0:0", "--allow", "192.168.1.0/33"}, "--allow wants a network"},
      {{"--listen", "0.0.0.0:0", "--allow", "192.168.1.x"}, "--allow wants a network"},
      {{"--public-url", "ftp://x"}, "--public-url wants http://HOST[:PORT]"},
      {{"--listen", "0.0.0.0:0", "--allow", "10.0.0.0/8"}, ""},
      {{"--listen", "0.0.0.0:0", "--token", "t0k"}, ""},
      {{"--listen", "[::]:0", "--token", "t0k"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {PVR_HOST_BINARY, "serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Counted anew for each case, so that requests made by an earlier one don't matter: a refused
    // start must leave the number as it was.
    size_t heard = StandIn().Requests().size();
    Subprocess serve(args, Environment());
    if (c.error.empty()) {
      EXPECT_TRUE(serve.WaitForErr("SIGTERM stops")) << serve.Err();
      // Listening on every address, the line names addresses a player can be given.
      std::string err = serve.Err();
      EXPECT_EQ(std::regex_search(err, std::regex("http://0\\.0\\.0\\.0:[0-9]+/playlist")), false)
          << err;
      EXPECT_TRUE(std::regex_search(
          err, std::regex("players reach it at .*http://127\\.0\\.0\\.1:[0-9]+/playlist\\.m3u")))
          << err;
      std::string own = OwnNonLoopbackAddress();
      if (!own.empty())
        EXPECT_NE(err.find("http://" + own + ":"), std::string::npos) << err;
      EXPECT_EQ(serve.Signal(SIGTERM), 0) << serve.Err();
    } else {
      // Exit status 2 is for arguments that can't be accepted; a port that can't be opened gives
      // 1, as the last test in this group checks.
      EXPECT_EQ(serve.Wait(), 2) << c.args.back() << ": " << serve.Err();
      EXPECT_NE(serve.Err().find(c.error), std::string::npos) << serve.Err();
      EXPECT_EQ(StandIn().Requests().size(), heard) << "refused after talking to the service";
    }
  }
}

TEST_F(GatewayNetworkTest, AllowedNetworksNeedNoTokenOthersDoOrAreRefused) {
  std::string own = OwnNonLoopbackAddress();
  if (own.empty())
    GTEST_SKIP() << "this machine has no address beside loopback";
  struct Case {
    std::vector<std::string> args;
    std::string from;  // the address the request comes from
    std::string token;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--allow", "10.0.0.0/8"}, own, "", 403},
      {{"--allow", own + "/32"}, own, "", 200},
      {{"--allow", own.substr(0, own.find('.')) + ".0.0.0/8"}, own, "", 200},
      {{"--allow", "10.0.0.0/8"}, "127.0.0.1", "", 200},
      {{"--token", "t0k"}, own, "", 401},
      {{"--token", "t0k"}, own, "t0k", 200},
      {{"--token", "t0k"}, "127.0.0.1", "", 401},
      {{"--token", "t0k", "--allow", own}, own, "", 200},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--listen", "0.0.0.0:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    StartGateway(args);
    std::string path = "/lineup.json" + (c.token.empty() ? "" : "?token=" + c.token);
    // Connecting to one of the machine's own addresses makes the kernel use that address as the
    // source too, so the gateway sees the request come from c.from without a second machine.
    RawConnection connection(c.from, Port());
    ASSERT_TRUE(connection.Connected());
    connection.Send(Get(path, c.from + ":" + std::to_string(Port())));
    std::string reply = connection.Receive();
    EXPECT_EQ(StatusOf(reply), c.status) << c.args.back() << " from " << c.from << "\n" << reply;
    if (c.status == 403)
      EXPECT_NE(reply.find("--allow NETWORK"), std::string::npos) << reply;
    if (c.status == 200 && c.from == own)
      EXPECT_NE(reply.find("\"URL\":\"http://" + own + ":"), std::string::npos)
          << "its URLs are the address the client reached\n"
          << reply;
    // Each case needs a gateway with other arguments, so this one is stopped here. The framework
    // calls TearDown again after the test, so it has to bear being called with nothing running.
    TearDown();
  }
}

TEST_F(GatewayNetworkTest, LiveStreamsAnswerRangesAndHeadAsLiveStreams) {
  StartGateway();
  struct Case {
    std::vector<std::string> curlArgs;
    int status;
  };
  // Just the range that covers the whole stream, "0-", gets a normal answer. "0-,5-9" starts the
  // same way and must be refused, so the header has to be read to its end.
  const std::vector<Case> cases = {
      {{"-H", "Range: bytes=0-"}, 200},   {{"-H", "Range: bytes=100-"}, 416},
      {{"-H", "Range: bytes=0-99"}, 416}, {{"-H", "Range: bytes=0-,5-9"}, 416},
      {{"-H", "Range: bytes=-500"}, 416},
  };
  for (const Case& c : cases) {
    // The stream would not end by itself, so the fetch is limited to 1000 bytes.
    Reply reply = Fetch("/stream/2", c.curlArgs, 1000);
    EXPECT_EQ(reply.status, c.status) << c.curlArgs.back();
    EXPECT_EQ(reply.Header("content-range"), c.status == 416 ? "bytes */*" : "")
        << c.curlArgs.back();
    EXPECT_EQ(reply.Header("accept-ranges"), "none") << c.curlArgs.back();
    if (c.status == 200)
      EXPECT_EQ(reply.body.substr(0, 1), "G") << "the stream from its first packet";
  }
  Reply head = Fetch("/stream/2", {"-I"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), "") << "a live stream has no length";
  EXPECT_EQ(head.Header("accept-ranges"), "none");
  EXPECT_EQ(head.Header("transfer-encoding"), "");
}

TEST_F(GatewayNetworkTest, HdhomerunClientsFindAValidDeviceAndCanScan) {
  StartGateway();
  Json::Value discover = ParseJson(Fetch("/discover.json").body);
  std::string id = discover["DeviceID"].asString();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}"))) << id;
  // The id's check digit is verified where HDHomeRun's own library validates it (units test).
  std::string xml = Fetch("/device.xml").body;
  // The pattern wants a random-style UUID: the third group starts with the version digit 4, and
  // the fourth with 8, 9, a or b, which mark the standard variant.
  EXPECT_TRUE(std::regex_search(
      xml,
      std::regex("<UDN>uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
                 "</UDN>")))
      << xml;
  EXPECT_NE(xml.find("<serialNumber>" + id + "</serialNumber>"), std::string::npos);
  struct Case {
    std::string query;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"?scan=start&source=Cable", 200},
                                         {"?scan=start", 200},
                                         {"?scan=abort", 200},
                                         {"?scan=sideways", 400}}) {
    Reply reply = Fetch("/lineup.post" + c.query, {"-X", "POST"});
    EXPECT_EQ(reply.status, c.status) << c.query << ": " << reply.body;
  }
  // An empty -d makes curl send a POST with a form content type and no body, so the scan command
  // has to be taken from the query.
  EXPECT_EQ(Fetch("/lineup.post?scan=start", {"-d", ""}).status, 200) << "a form post";
  EXPECT_EQ(Fetch("/lineup.json", {"-X", "POST"}).status, 405);
  // Stable: the same account gets the same device after a restart.
  TearDown();
  StartGateway();
  EXPECT_EQ(ParseJson(Fetch("/discover.json").body)["DeviceID"].asString(), id);
}

TEST_F(GatewayNetworkTest, StatusTotalsOutliveTheTunersThatClosed) {
  StartGateway();
  int64_t before = 0;
  for (int round = 0; round < 2; ++round) {
    Reply reply = Fetch("/stream/3", {}, 200000);
    EXPECT_EQ(reply.body.size(), 200000u);
    // The viewer left: its tuner closes.
    Json::Value status;
    ASSERT_TRUE(WaitFor("the tuner closed", [&] {
      // The status is kept from the same poll that saw no tuner in use. The byte total checked
      // below is therefore one reported when no open tuner could contribute to it; a sum over open
      // tuners would be 0 and fail in the first round.
      status = Status();
      return status["tunersInUse"].asInt() == 0;
    }));
    EXPECT_GT(status["bytes"].asInt64(), before) << "round " << round;
    before = status["bytes"].asInt64();
  }
}

TEST_F(GatewayNetworkTest, APortInUseIsToldBeforeTheLogin) {
  StartStandIn();
  int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0 in the zeroed address, so the kernel picks a free one, and getsockname then
  // tells which. A fixed port could already be taken on the machine running the tests.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(taken, 4), 0);
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin_port));
  Subprocess serve({PVR_HOST_BINARY, "serve", "--listen", "127.0.0.1:" + port}, Environment());
  EXPECT_TRUE(serve.WaitForErr("cannot listen on 127.0.0.1:" + port + " (Address already in use)"))
      << serve.Err();
  EXPECT_EQ(serve.Wait(), 1) << serve.Err();
  EXPECT_TRUE(StandIn().Requests().empty()) << "it logged in although it could not listen";
  close(taken);
}

}  // namespace
