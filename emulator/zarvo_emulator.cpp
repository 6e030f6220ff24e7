/*
 * Runs an HTTP server on a thread of its own and lets the owner start, stop and steer it. Start
 * checks the optional .ts file, installs the routes, binds the port and waits for the listener;
 * Stop wakes the sleepers and joins the thread. The route handlers work on the same EmulatorState
 * that the public methods change, which is how a fault set here reaches a request. That state
 * belongs to Impl, not to the server, so it lasts across Stop and Start.
 */
#include "zarvo_emulator.h"

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "emulator_state.h"
#include "http_routes.h"

namespace {

// Each live stream and each stalled reply holds a worker for as long as it lasts.
const size_t kWorkers = 64;
// Bounds how long Stop waits for an idle kept-alive connection.
const time_t kKeepAliveSeconds = 2;

// A client that hangs up mid-stream must cost an EPIPE, not the process. The workers are
// started from this thread and inherit the mask.
void BlockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The library's default adds SO_REUSEPORT, which lets a second stand-in share a port that is in
// use and silently split the traffic; a taken port must fail instead.
void ReuseAddressOnly(int socket) {
  int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

class ZarvoEmulator::Impl {
 public:
  explicit Impl(EmulatorOptions options) : state(options) {}
  // Destroying a std::thread that is still joinable terminates the process, so the listener is
  // joined before the members go.
  ~Impl() { Stop(); }

  bool Start();
  void Stop();

  // The routes hold a reference to this; declared before m_server, it is also destroyed after it.
  EmulatorState state;
  std::string error;

 private:
  bool Bind();

  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  // Set by the listener thread when it is done, so Start cannot wait for ever on a server that
  // never runs.
  std::atomic<bool> m_listenEnded{false};
};

bool ZarvoEmulator::Impl::Start() {
  if (m_server) {
    return true;
  }
  error.clear();
  // Cleared first because streams loop a file whenever its path is set; one from an earlier Start
  // must not linger.
  state.tsFile = TsFileInfo{};
  if (!state.options.tsFile.empty() &&
      !InspectTsFile(state.options.tsFile, &state.tsFile, &error)) {
    state.log.Error(error);
    return false;
  }
  m_server = std::make_unique<httplib::Server>();
  m_server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  m_server->set_keep_alive_timeout(kKeepAliveSeconds);
  m_server->set_socket_options(ReuseAddressOnly);
  InstallRoutes(*m_server, state);
  // Binding happens before the thread starts, so a taken port can be reported by the return value.
  // Dropping the server on failure lets a later Start try again.
  if (!Bind()) {
    state.log.Error(error);
    m_server.reset();
    return false;
  }
  // An earlier Stop leaves the signal raised, and streams opened under it would end at once.
  state.stop.Reset();
  m_listenEnded = false;
  m_thread = std::thread([this] {
    BlockSigpipe();
    m_server->listen_after_bind();
    m_listenEnded = true;
  });
  // httplib's stop() acts on a running server only, so returning earlier could let an immediate
  // Stop miss it and hang in the join.
  while (!m_server->is_running() && !m_listenEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool ZarvoEmulator::Impl::Bind() {
  const std::string& address = state.options.bindAddress;
  int wanted = state.options.port;
  // Port 0 lets the system choose. One call returns the port and the other a bool, so both are
  // brought to a port number or -1.
  int port = wanted == 0 ? m_server->bind_to_any_port(address)
                         : (m_server->bind_to_port(address, wanted) ? wanted : -1);
  if (port <= 0) {
    error = "cannot listen on " + address + " port " + std::to_string(wanted) +
            (wanted == 0 ? "" : " (in use, or not an address of this machine?)");
    return false;
  }
  state.port = port;
  return true;
}

void ZarvoEmulator::Impl::Stop() {
  if (!m_server) {
    return;
  }
  // Raised before the join: paced, silenced or stalled replies sleep on this signal in worker
  // threads, and the listener thread does not finish until its workers do.
  state.stop.Raise();
  m_server->stop();
  if (m_thread.joinable()) {
    m_thread.join();
  }
  // Only after the join, since the thread uses m_server. The null pointer makes a second Stop do
  // nothing and allows a new Start.
  m_server.reset();
}

ZarvoEmulator::ZarvoEmulator(EmulatorOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

// Defaulted here, where Impl is complete, as unique_ptr needs that to delete it.
ZarvoEmulator::~ZarvoEmulator() = default;

bool ZarvoEmulator::Start() {
  return m_impl->Start();
}
void ZarvoEmulator::Stop() {
  m_impl->Stop();
}
int ZarvoEmulator::Port() const {
  return m_impl->state.port;
}
std::string ZarvoEmulator::BaseUrl() const {
  return "http://" + m_impl->state.LocalHost();
}
std::string ZarvoEmulator::LastError() const {
  return m_impl->error;
}

void ZarvoEmulator::Fail503(int nextRequests) {
  m_impl->state.faults.Fail503(nextRequests);
}
void ZarvoEmulator::FailHttp(int nextRequests, int status) {
  m_impl->state.faults.FailHttp(nextRequests, status);
}
void ZarvoEmulator::ReplaceReply(const std::string& function, const std::string& body,
                                 std::chrono::milliseconds stall) {
  m_impl->state.faults.ReplaceReply(function, body, stall);
}
void ZarvoEmulator::StallReplies(int nextRequests, std::chrono::milliseconds stall) {
  m_impl->state.faults.Stall(nextRequests, stall);
}
void ZarvoEmulator::DropStreamsAfter(int64_t bytes) {
  m_impl->state.faults.DropStreamsAfter(bytes);
}
void ZarvoEmulator::SilenceStreams() {
  m_impl->state.faults.SilenceOpenStreams();
}
void ZarvoEmulator::RefuseStreams(bool refuse) {
  m_impl->state.faults.RefuseStreams(refuse);
}
void ZarvoEmulator::ExpireSessions() {
  m_impl->state.sessions.ExpireAll();
}

std::vector<std::string> ZarvoEmulator::Requests() const {
  return m_impl->state.Requests();
}
int ZarvoEmulator::StreamerId() const {
  return m_impl->state.api.StreamerId();
}
std::vector<int> ZarvoEmulator::ChannelIds(bool radio) const {
  return m_impl->state.catalogue.Ids(radio);
}
// Each call issues a token for this channel, which the stream route asks for. The id is not
// checked here, so an unknown one still gets an address, which answers 404. Only a bounded number
// of tokens is kept, so an old address can stop working.
std::string ZarvoEmulator::StreamUrl(int id) {
  return BaseUrl() + "/stream/" + std::to_string(id) + "?token=" + m_impl->state.tokens.Issue(id);
}
