/*
 * Builds the gateway from its options, runs it and takes it down again. Start goes from cheap
 * checks to costly steps: the options, the add-on library, the guide, tuners and routes, the port,
 * then the login, the first guide and serving. The first step that fails records its kind and text
 * through Fail and ends Start, leaving what was built for Stop. Stop therefore copes with parts
 * that were never made. The device id and UUID are computed from the login alone, so nothing has
 * to be stored.
 */
#include "gateway.h"

#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <functional>
#include <iostream>

#include "access_rules.h"
#include "addon_instance.h"
#include "gateway_routes.h"
#include "hdhr_discovery.h"
#include "http_server.h"
#include "lineup.h"
#include "served_guide.h"
#include "tuner_pool.h"

namespace {

// Programmes that began up to this long ago are still in the guide (where the service has
// them): a day back, as players that show the past ask for.
const time_t kGuidePast = 24 * 3600;

// FNV-1a in 64 bits; the multiplication is meant to wrap. The device id and the UUID come from it,
// so a change here gives accounts a new identity in their clients.
uint64_t Fnv1a(const std::string& text, uint64_t hash = 14695981039346656037ull) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Each of 2000 slow connections holds a descriptor.
void RaiseDescriptorLimit() {
  struct rlimit limit;
  // Only the soft limit moves: 1024 under a hard limit of 4096 becomes 4096. A failure is ignored
  // and the old limit stays.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

std::string HdhrDeviceId(const std::string& login) {
  // Seven digits from the account (stable across builds and machines), the eighth the check
  // digit HDHomeRun clients verify: the table-mapped odd digits and the even ones XOR to 0.
  static const uint8_t kTable[16] = {0xA, 0x5, 0xF, 0x6, 0x7, 0xC, 0x1, 0xB,
                                     0x9, 0x2, 0x8, 0xD, 0x4, 0x3, 0xE, 0x0};
  uint32_t id = static_cast<uint32_t>(Fnv1a("zarvo:" + login)) & 0xFFFFFFF0u;
  uint8_t check = 0;
  // Places count from the right, starting at 0: the first digit is at place 7 and goes through the
  // table, the next at place 6 goes in as it is. The check digit lands at place 0, an even one, so
  // the plain XOR so far is what brings the whole to 0.
  for (int shift = 28; shift >= 4; shift -= 4) {
    uint8_t digit = (id >> shift) & 0xF;
    check ^= (shift / 4) % 2 == 1 ? kTable[digit] : digit;
  }
  id |= check;
  char text[16];
  snprintf(text, sizeof(text), "%08X", id);
  return text;
}

std::string HdhrDeviceUuid(const std::string& login) {
  uint64_t high = Fnv1a("zarvo-udn-high:" + login);
  uint64_t low = Fnv1a("zarvo-udn-low:" + login);
  // The layout and variant of a random (version 4) UUID, its bits from the account.
  high = (high & ~0xF000ull) | 0x4000ull;
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b; the step before made
  // the third group start with 4.
  low = (low & ~(3ull << 62)) | (2ull << 62);
  char text[40];
  snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
           static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
           static_cast<unsigned>(low >> 48),
           static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

Gateway::Gateway(GatewayOptions options) : m_options(std::move(options)) {}

Gateway::~Gateway() {
  Stop();
}

void Gateway::Log(const std::string& line) {
  // The guide, the tuners and the routes log through here, so lines are written one at a time. The
  // log function runs under the mutex and must not log through the gateway again.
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
  std::vector<AddressRange> allowed;
  for (const std::string& text : m_options.allow) {
    AddressRange range;
    std::string problem;
    if (!ParseAddressRange(text, range, &problem))
      return Fail(GatewayFailure::kBadOptions,
                  problem.empty() ? "--allow wants a network such as 192.168.1.0/24 or an "
                                    "address, not \"" +
                                        text + "\""
                                  : "--allow \"" + text + "\": " + problem);
    allowed.push_back(range);
  }
  if (!IsLoopbackListen(m_options.address) && m_options.token.empty() && allowed.empty())
    return Fail(GatewayFailure::kBadOptions,
                "listening on " + m_options.address +
                    " would let anyone on the network watch: add --token T (players that can "
                    "send it) or --allow NETWORK (such as --allow 192.168.1.0/24, for HDHomeRun "
                    "clients and TVs)");
  std::string publicHost;
  if (!m_options.publicUrl.empty()) {
    const std::string& url = m_options.publicUrl;
    size_t scheme = url.find("://");
    if ((url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) ||
        url.size() <= scheme + 3)
      return Fail(GatewayFailure::kBadOptions,
                  "--public-url wants http://HOST[:PORT], not \"" + url + "\"");
    std::string rest = url.substr(scheme + 3);
    publicHost = rest.substr(0, rest.find('/'));
    if (!IsHostText(publicHost))
      return Fail(GatewayFailure::kBadOptions,
                  "--public-url wants http://HOST[:PORT], not \"" + url + "\"");
  }
  RaiseDescriptorLimit();

  m_addon = std::make_unique<AddonInstance>(m_options.addonLibrary, m_options.helperDir);
  if (!m_addon->IsLoaded())
    return Fail(GatewayFailure::kNoAddon, "cannot load the add-on: " + m_addon->Error());
  time_t days = m_options.guideDays;
  m_guide = std::make_unique<ServedGuide>(
      [this, days] {
        // Taken at each reading, so the window moves with the clock: with 7 days, from 86400
        // seconds back to 604800 ahead.
        time_t now = time(nullptr);
        return ReadGuide(*m_addon, now - kGuidePast, now + days * 24 * 3600);
      },
      log);
  WorkerSettings workerSettings{m_options.addonLibrary, m_options.helperDir, m_options.account};
  m_tuners = std::make_unique<TunerPool>(m_options.tuners, m_options.workerPath,
                                         std::move(workerSettings), log);
  m_context.reset(new GatewayContext{
      m_options, *m_guide, *m_tuners, log, HdhrDeviceId(m_options.account.login),
      HdhrDeviceUuid(m_options.account.login),
      AccessRules(std::move(allowed), m_options.token.empty(), m_options.address, publicHost)});
  m_context->startedAt = time(nullptr);

  HttpLimits limits;
  // Zero or less becomes 1; a negative number would turn into a huge size_t.
  limits.maxActive = static_cast<size_t>(std::max(1, m_options.maxConnections));
  limits.headDeadline = std::chrono::milliseconds(m_options.headDeadlineMs);
  m_server = std::make_unique<HttpServer>(limits);
  m_context->server = m_server.get();
  InstallRoutes(*m_server, *m_context);
  // Bound before the login: a port in use is told at once, not after the guide was fetched.
  std::string reason;
  if (!m_server->Bind(m_options.address, m_options.port, reason))
    return Fail(GatewayFailure::kCannotListen, "cannot listen on " + m_options.address + ":" +
                                                   std::to_string(m_options.port) + " (" + reason +
                                                   ")");
  // With port 0 the system picks one at Bind, and the URLs handed out need the real number.
  m_port = m_server->Port();
  m_context->listenPort = m_port;

  if (!m_addon->Create(m_options.account)) {
    if (m_addon->LoginFailed())
      return Fail(GatewayFailure::kLoginFailed, "the add-on's login to Zarvo.TV failed");
    return Fail(GatewayFailure::kNoAddon, "the add-on could not start");
  }
  m_loggedIn = true;
  if (!m_guide->Refresh())
    return Fail(GatewayFailure::kNoChannels, "the add-on offers no channels");
  // Connections that came meanwhile wait in the listen queue and are answered now.
  if (!m_server->Start(reason))
    return Fail(GatewayFailure::kCannotListen, "cannot serve on " + m_options.address + ":" +
                                                   std::to_string(m_port) + ": " + reason);
  m_discovery = StartHdhrDiscovery(m_options, m_context->access, m_context->deviceId, m_port,
                                   m_discoveryNote);
  m_tuners->Prepare();
  m_guide->StartRefreshing(std::chrono::seconds(m_options.guideRefreshSeconds));
  return true;
}

void Gateway::Stop() {
  if (m_stopped)
    return;
  // Discovery goes first, so that no new client is sent here. The stopping flag is set before the
  // tuners and the server stop, so streams end at their next read. The add-on goes last, after the
  // guide whose reader uses it.
  m_stopped = true;
  m_discovery.reset();
  if (m_context)
    m_context->stopping = true;
  if (m_tuners)
    m_tuners->StopAll();
  if (m_server)
    m_server->Stop();
  if (m_guide)
    m_guide->Stop();
  if (m_addon)
    m_addon->Destroy();
  // After a failed start its own error line has said what happened.
  if (m_port > 0 && m_loggedIn)
    Log("stopped: viewers ended, tuners stopped, logged out");
}
