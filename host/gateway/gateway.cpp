#include "gateway.h"

#include <httplib.h>
#include <string.h>
#include <sys/socket.h>

#include <functional>
#include <iostream>

#include "addon_instance.h"
#include "gateway_routes.h"
#include "guide_cache.h"
#include "lineup.h"
#include "tuner_pool.h"

namespace {

// Enough for every tuner's viewers and the odd playlist or guide request beside them.
const size_t kServerThreads = 160;
// Programmes that began up to this long ago are still in the guide.
const time_t kGuidePast = 2 * 3600;

std::string DeviceId(const std::string& login) {
  char text[16];
  snprintf(text, sizeof(text), "%08X",
           static_cast<unsigned>(std::hash<std::string>()("zarvo:" + login) & 0xFFFFFFFFu));
  return text;
}

}  // namespace

Gateway::Gateway(GatewayOptions options) : m_options(std::move(options)) {}

Gateway::~Gateway() {
  Stop();
}

void Gateway::Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_logMutex);
  if (m_options.log)
    m_options.log(line);
  else
    std::cerr << "pvr-host: " << line << std::endl;
}

bool Gateway::Fail(GatewayFailure failure, const std::string& error) {
  m_failure = failure;
  m_error = error;
  return false;
}

bool Gateway::Start() {
  auto log = [this](const std::string& line) { Log(line); };
  m_addon = std::make_unique<AddonInstance>(m_options.addonLibrary, m_options.helperDir);
  if (!m_addon->IsLoaded())
    return Fail(GatewayFailure::kNoAddon, "cannot load the add-on: " + m_addon->Error());
  if (!m_addon->Create(m_options.account)) {
    if (m_addon->LoginFailed())
      return Fail(GatewayFailure::kLoginFailed, "the add-on's login to Zarvo.TV failed");
    return Fail(GatewayFailure::kNoAddon, "the add-on could not start");
  }
  time_t days = m_options.guideDays;
  m_guide = std::make_unique<GuideCache>(
      [this, days] {
        time_t now = time(nullptr);
        return ReadGuide(*m_addon, now - kGuidePast, now + days * 24 * 3600);
      },
      log);
  if (!m_guide->Refresh())
    return Fail(GatewayFailure::kNoChannels, "the add-on offers no channels");

  WorkerSettings workerSettings{m_options.addonLibrary, m_options.helperDir, m_options.account};
  m_tuners = std::make_unique<TunerPool>(m_options.tuners, m_options.workerPath,
                                         std::move(workerSettings), log);
  m_context.reset(
      new GatewayContext{m_options, *m_guide, *m_tuners, log, DeviceId(m_options.account.login)});
  m_context->startedAt = time(nullptr);

  m_server = std::make_unique<httplib::Server>();
  m_server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  m_server->set_payload_max_length(1024);
  m_server->set_read_timeout(10, 0);
  m_server->set_write_timeout(10, 0);
  m_server->set_keep_alive_timeout(2);
  m_server->set_socket_options([](int sock) {
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Taken over by every accepted socket: a stream chunk goes out in one write, so that a
    // viewer costs a few system calls a second.
    int buffer = 512 * 1024;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  });
  InstallRoutes(*m_server, *m_context);
  if (m_options.port == 0) {
    m_port = m_server->bind_to_any_port(m_options.address.c_str());
  } else if (m_server->bind_to_port(m_options.address.c_str(), m_options.port)) {
    m_port = m_options.port;
  }
  if (m_port <= 0) {
    std::string reason = errno != 0 ? strerror(errno) : "refused";
    return Fail(GatewayFailure::kCannotListen, "cannot listen on " + m_options.address + ":" +
                                                   std::to_string(m_options.port) + " (" + reason +
                                                   ")");
  }
  m_context->listenPort = m_port;
  m_listener = std::thread([this] { m_server->listen_after_bind(); });
  m_tuners->Prepare();
  m_guide->StartRefreshing(std::chrono::seconds(m_options.guideRefreshSeconds));
  return true;
}

void Gateway::Stop() {
  if (m_stopped)
    return;
  m_stopped = true;
  if (m_context)
    m_context->stopping = true;
  if (m_tuners)
    m_tuners->StopAll();
  if (m_server)
    m_server->stop();
  if (m_listener.joinable())
    m_listener.join();
  if (m_guide)
    m_guide->Stop();
  if (m_addon)
    m_addon->Destroy();
  if (m_port > 0)
    Log("stopped: viewers ended, tuners stopped, logged out");
}
