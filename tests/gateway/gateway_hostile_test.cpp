// pvr-host serve against a hostile network on loopback, no token: each case is one way a visitor
// could take the gateway down or starve its viewers, and what the gateway must do instead.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "gateway_fixture.h"

namespace {

// A raw connection from `from` (any 127/8 address) to the gateway on 127.0.0.1.
class Visitor {
 public:
  Visitor(int port, const std::string& from = "127.0.0.1") {
    m_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    m_connected = bind(m_sock, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0 &&
                  connect(m_sock, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
  }
  ~Visitor() { close(m_sock); }
  Visitor(const Visitor&) = delete;
  Visitor& operator=(const Visitor&) = delete;
  bool Connected() const { return m_connected; }
  void Send(const std::string& text) {
    ssize_t ignored = send(m_sock, text.data(), text.size(), MSG_NOSIGNAL);
    (void)ignored;
  }
  void ShutSending() { shutdown(m_sock, SHUT_WR); }
  // What comes until a whole reply with a length is there, the gateway closes, or `limit` bytes
  // are there.
  std::string Receive(size_t limit = 1 << 20) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + kStuck;
    while (got.size() < limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      struct pollfd fd = {m_sock, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
        break;
      char buffer[65536];
      ssize_t n = recv(m_sock, buffer, std::min(sizeof(buffer), limit - got.size()), 0);
      if (n <= 0)
        break;
      got.append(buffer, static_cast<size_t>(n));
      if (Whole(got))
        break;
    }
    return got;
  }
  // Whether `got` holds a head with a length and all of its body (a small document kept open).
  static bool Whole(const std::string& got) {
    size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos)
      return false;
    std::string head = got.substr(0, end);
    for (char& c : head)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t length = head.find("\r\ncontent-length: ");
    return length != std::string::npos &&
           got.size() >= end + 4 + std::stoul(head.substr(length + 18));
  }

 private:
  int m_sock = -1;
  bool m_connected = false;
};

int StatusOf(const std::string& reply) {
  return reply.compare(0, 9, "HTTP/1.1 ") == 0 ? atoi(reply.c_str() + 9) : 0;
}

const std::string kStatusHead =
    "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
const std::string kViewerHead = "GET /stream/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

size_t ThreadsOf(pid_t pid) {
  size_t count = 0;
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr)
    return 0;
  while (dirent* entry = readdir(tasks))
    count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// Threads of every process of user `uid` now (what that user's process limit counts).
size_t ThreadsOfUser(uid_t uid) {
  size_t count = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0])))
      continue;
    std::string status = ReadFile(std::string("/proc/") + entry->d_name + "/status");
    size_t uidAt = status.find("\nUid:\t");
    size_t threadsAt = status.find("\nThreads:\t");
    if (uidAt != std::string::npos && threadsAt != std::string::npos &&
        static_cast<uid_t>(atol(status.c_str() + uidAt + 6)) == uid)
      count += static_cast<size_t>(atol(status.c_str() + threadsAt + 10));
  }
  if (proc != nullptr)
    closedir(proc);
  return count;
}

class GatewayHostileTest : public GatewayTest {
 protected:
  int Port() const { return std::stoi(Base().substr(Base().rfind(':') + 1)); }

  // One request on a connection of its own; the whole reply.
  std::string Ask(const std::string& head, const std::string& from = "127.0.0.1") {
    Visitor visitor(Port(), from);
    EXPECT_TRUE(visitor.Connected()) << "from " << from;
    visitor.Send(head);
    std::string reply = visitor.Receive();
    Saw(reply);
    return reply;
  }

  // Viewers of channel 1 that have their reply's status line; stops at the first that has not
  // (its reply is kept in `refused`) or at `most`.
  void OpenViewers(std::vector<std::unique_ptr<Visitor>>& viewers, size_t most,
                   std::string& refused) {
    while (viewers.size() < most) {
      auto viewer = std::make_unique<Visitor>(Port());
      viewer->Send(kViewerHead);
      std::string line = viewer->Receive(12);
      if (StatusOf(line) != 200) {
        refused = line + viewer->Receive();
        Saw(refused);
        return;
      }
      viewers.push_back(std::move(viewer));
    }
  }
};

class GatewayHostileRows;
struct Row {
  const char* name;
  std::function<void(GatewayHostileRows&)> run;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class GatewayHostileRows : public GatewayHostileTest, public testing::WithParamInterface<Row> {
 public:
  void Run() { GetParam().run(*this); }
  using GatewayHostileTest::Ask;
  using GatewayHostileTest::OpenViewers;
  using GatewayHostileTest::Port;
  using GatewayTest::Fetch;
  using GatewayTest::Gateway;
  using GatewayTest::ParseJson;
  using GatewayTest::StartGateway;
};

// Runs a command to its end: its exit status (-1 when it could not be run).
int RunCommand(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU time (user and system) of process `pid` so far, in clock ticks.
long CpuTicksOf(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  if (end == std::string::npos)
    return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14)
      ticks += atol(field.c_str());
  return ticks;
}

// Row 1: a thread that cannot be started is one refused tune, never the gateway's end; viewers
// and /status need none.
void ThreadLimit(GatewayHostileRows& t) {
  if (geteuid() != 0)
    GTEST_SKIP() << "runs serve as a user of its own (nobody), which needs root";
  TempDir home;
  ASSERT_EQ(chown(home.Path().c_str(), 65534, 65534), 0);
  t.StartGateway({}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                      "HOME=" + home.Path()});
  std::vector<std::unique_ptr<Visitor>> viewers;
  std::string refused;
  t.OpenViewers(viewers, 1, refused);
  ASSERT_EQ(viewers.size(), 1u) << refused;
  // A user's limit of processes counts its threads; under one, that user starts none from now on
  // (one below the count it runs: threads that come and go would make room under that).
  const std::string pid = std::to_string(t.Gateway().Pid());
  // Its soft limit, set as that user (root may lack the capability to set another user's).
  const std::vector<std::string> asNobody = {
      "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit", "--pid", pid};
  auto limit = [&asNobody](const std::string& soft) {
    std::vector<std::string> command = asNobody;
    command.push_back("--nproc=" + soft + ":");
    return RunCommand(command);
  };
  ASSERT_EQ(limit("1"), 0);
  // More viewers of the channel being watched, and a crowd of tokenless requests.
  t.OpenViewers(viewers, 200, refused);
  EXPECT_EQ(viewers.size(), 200u) << refused;
  for (int i = 0; i < 50; ++i) {
    std::string reply = t.Ask(
        "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(8000, 'a') + "\r\n\r\n");
    EXPECT_EQ(StatusOf(reply), 200) << reply.substr(0, 200);
  }
  // Another channel needs a tuner's thread: refused, and told why.
  std::string other = t.Ask("GET /stream/2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(StatusOf(other), 503) << other;
  EXPECT_NE(other.find("cannot start a thread"), std::string::npos) << other;
  for (auto& viewer : viewers)
    EXPECT_EQ(viewer->Receive(188 * 8).size(), 188u * 8) << "a viewer was cut";
  EXPECT_EQ(t.Gateway().Wait(std::chrono::milliseconds(0)), -1) << t.Gateway().Err();
  ASSERT_EQ(limit(std::to_string(ThreadsOfUser(65534) + 256)), 0);
  Visitor again(t.Port());
  again.Send("GET /stream/2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(StatusOf(again.Receive(12)), 200) << "the tune after the limit was lifted";
}

// Row 2: a long head, whole or in pieces, is read right (heads are read through a buffer).
void LongHeads(GatewayHostileRows& t) {
  t.StartGateway();
  std::string head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 15; ++i)
    head += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  head += "\r\n";
  EXPECT_EQ(StatusOf(t.Ask(head)), 200);
  Visitor pieces(t.Port());
  for (size_t at = 0; at < head.size(); at += 100)
    pieces.Send(head.substr(at, 100));
  std::string reply = pieces.Receive();
  EXPECT_EQ(StatusOf(reply), 200) << reply.substr(0, 200);
  EXPECT_NE(reply.find("\"tuners\""), std::string::npos) << reply.substr(0, 400);
  // Past 16 kB it is no player's.
  std::string tooLong =
      head.substr(0, head.size() - 2) + "X-More: " + std::string(2000, 'b') + "\r\n\r\n";
  EXPECT_EQ(StatusOf(t.Ask(tooLong)), 431);
}

// Row 3: a partial head, then the client shuts its side: it costs nothing while it waits (no
// spinning on the end it has seen) and is closed by the head's deadline; a whole head then a
// shut is answered as usual.
void HalfClosedHead(GatewayHostileRows& t) {
  t.StartGateway();
  Visitor whole(t.Port());
  whole.Send(kStatusHead);
  whole.ShutSending();
  EXPECT_EQ(StatusOf(whole.Receive()), 200);
  const long before = CpuTicksOf(t.Gateway().Pid());
  Visitor partial(t.Port());
  partial.Send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  partial.ShutSending();
  EXPECT_EQ(partial.Receive(), "") << "a partial head answered";
  // A spin would have taken a core for the deadline's 10 s; a second of it is a fault too.
  EXPECT_LT(CpuTicksOf(t.Gateway().Pid()) - before, sysconf(_SC_CLK_TCK))
      << "serve was busy while the half-closed head waited";
}

// Row 4: one address that opens connections and sends no request fills only its own share of
// the waiting room, its oldest let go; others, and its own next request, are answered.
void OneAddressFlood(GatewayHostileRows& t) {
  t.StartGateway();
  std::vector<std::unique_ptr<Visitor>> flood;
  for (int i = 0; i < 200; ++i) {
    flood.push_back(std::make_unique<Visitor>(t.Port(), "127.0.0.3"));
    ASSERT_TRUE(flood.back()->Connected());
    flood.back()->Send("GET /playlist.m3u HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  EXPECT_EQ(flood.front()->Receive(), "") << "the oldest of the flood kept";
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(StatusOf(t.Ask(kStatusHead, "127.0.0.2")), 200) << "another address, " << i;
    EXPECT_EQ(StatusOf(t.Ask(kStatusHead, "127.0.0.3")), 200) << "the flood's address, " << i;
  }
  Json::Value status = t.ParseJson(t.Fetch("/status").body);
  EXPECT_LE(status["connectionsWaiting"].asUInt64(), 64u) << status;
}

// Row 5: viewers take no thread each: a crowd of them watching costs the threads of one tuner.
void ThreadsComeBack(GatewayHostileRows& t) {
  t.StartGateway();
  std::vector<std::unique_ptr<Visitor>> viewers;
  std::string refused;
  t.OpenViewers(viewers, 1, refused);
  ASSERT_EQ(viewers.size(), 1u) << refused;
  size_t one = ThreadsOf(t.Gateway().Pid());
  t.OpenViewers(viewers, 200, refused);
  ASSERT_EQ(viewers.size(), 200u) << refused;
  EXPECT_LE(ThreadsOf(t.Gateway().Pid()), one) << "threads grew with the viewers";
  for (auto& viewer : viewers)
    EXPECT_EQ(viewer->Receive(188 * 8).size(), 188u * 8) << "a viewer got nothing";
  viewers.clear();
  EXPECT_TRUE(WaitFor(
      "threads back to " + std::to_string(one), [&] { return ThreadsOf(t.Gateway().Pid()) <= one; },
      [&] { return std::to_string(ThreadsOf(t.Gateway().Pid())); }));
}

TEST_P(GatewayHostileRows, HoldsAndAnswers) {
  Run();
}

INSTANTIATE_TEST_SUITE_P(Rows, GatewayHostileRows,
                         testing::Values(Row{"ThreadLimit", ThreadLimit},
                                         Row{"LongHeads", LongHeads},
                                         Row{"HalfClosedHead", HalfClosedHead},
                                         Row{"OneAddressFlood", OneAddressFlood},
                                         Row{"ThreadsComeBack", ThreadsComeBack}),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
