/*
 * Reads one HTTP stream on the calling thread, by libcurl calls made inside Open and Read. During
 * those calls OnHeader settles the answer, and OnBody puts bytes into the waiting reader's buffer
 * or else into m_pending for a later Read. Until a 200 has arrived Read gives 0, and an object
 * serves one request, since m_answer and m_ended are never reset. Another thread may call Cancel;
 * StreamCancel passes one cancel on to a set of transfers.
 */
#include "stream_transfer.h"

#include <curl/curl.h>
#include <string.h>

#include <algorithm>

namespace {

using std::chrono::milliseconds;

// libcurl's pieces; the transfer pauses while this much waits to be read.
const long kPieceSize = 256 << 10;
const size_t kMostPending = 1 << 20;
const long kMaxRedirects = 5;

CURLM* Multi(void* handle) {
  return static_cast<CURLM*>(handle);
}

CURL* Easy(void* handle) {
  return static_cast<CURL*>(handle);
}

}  // namespace

StreamTransfer::StreamTransfer(std::chrono::milliseconds connectTimeout)
    : m_connectTimeout(connectTimeout) {
  m_multi = curl_multi_init();
  m_easy = curl_easy_init();
}

StreamTransfer::~StreamTransfer() {
  std::lock_guard<std::mutex> lock(m_wakeMutex);
  if (m_added)
    curl_multi_remove_handle(Multi(m_multi), Easy(m_easy));
  if (m_easy != nullptr)
    curl_easy_cleanup(Easy(m_easy));
  if (m_multi != nullptr)
    curl_multi_cleanup(Multi(m_multi));
  m_multi = nullptr;
}

// The flag is set before the wake-up, so a Drive woken from its poll finds it at the top of its
// loop. A wake-up sent while no poll is waiting makes the next one return at once, so none is lost
// in between.
void StreamTransfer::Cancel() {
  m_cancelled = true;
  std::lock_guard<std::mutex> lock(m_wakeMutex);
  if (m_multi != nullptr)
    curl_multi_wakeup(Multi(m_multi));
}

size_t StreamTransfer::HeaderThunk(char* line, size_t size, size_t count, void* self) {
  return static_cast<StreamTransfer*>(self)->OnHeader(line, size * count);
}

size_t StreamTransfer::BodyThunk(char* data, size_t size, size_t count, void* self) {
  return static_cast<StreamTransfer*>(self)->OnBody(data, size * count);
}

bool StreamTransfer::Open(const std::string& url, Clock::time_point deadline) {
  if (m_multi == nullptr || m_easy == nullptr)
    return false;
  CURL* easy = Easy(m_easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kPieceSize);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &StreamTransfer::HeaderThunk);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &StreamTransfer::BodyThunk);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  m_added = curl_multi_add_handle(Multi(m_multi), easy) == CURLM_OK;
  if (!m_added)
    return false;
  Drive(deadline, true);
  return m_answer == Answer::kOk && !m_cancelled;
}

// Performs before it looks at the deadline, so even a deadline already past takes in what has
// arrived.
void StreamTransfer::Drive(Clock::time_point deadline, bool untilAnswer) {
  while (!m_ended) {
    if (m_cancelled) {
      m_ended = true;
      return;
    }
    int running = 0;
    if (curl_multi_perform(Multi(m_multi), &running) != CURLM_OK || running == 0) {
      // Tells of the transfer only: bytes delivered by this last perform are still handed to the
      // reader.
      m_ended = true;
      return;
    }
    if (untilAnswer ? m_answer != Answer::kPending
                    : m_pending.size() > m_pendingStart || m_targetFilled > 0)
      return;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return;
    // The cast above cuts fractions: with 2.7 ms left it gives 2, and the added 1 keeps the poll
    // from waking short of the deadline.
    curl_multi_poll(Multi(m_multi), nullptr, 0, static_cast<int>(left.count()) + 1, nullptr);
  }
}

// Runs once per header line and acts only on the blank line closing a block. For a 302 followed by
// a 200, the first blank line is passed over and the second sets kOk; a 206 counts as failed.
size_t StreamTransfer::OnHeader(const char* line, size_t size) {
  const bool blank = (size == 2 && line[0] == '\r') || (size == 1 && line[0] == '\n');
  if (!blank)
    return size;
  long status = 0;
  curl_easy_getinfo(Easy(m_easy), CURLINFO_RESPONSE_CODE, &status);
  // Interim answers and redirects are followed by the answer that counts.
  if (status < 200 || (status >= 300 && status < 400))
    return size;
  m_answer = status == 200 ? Answer::kOk : Answer::kFailed;
  return status == 200 ? size : 0;  // 0 ends a failed answer before its body
}

size_t StreamTransfer::OnBody(const char* data, size_t size) {
  if (m_answer != Answer::kOk)
    return 0;
  const size_t taken = size;
  if (m_target != nullptr && m_targetFilled < m_targetRoom) {
    // With room for 10000 bytes and a piece of 16384, 10000 go to the reader and 6384 are stashed.
    const size_t n = std::min(size, m_targetRoom - m_targetFilled);
    memcpy(m_target + m_targetFilled, data, n);
    m_targetFilled += n;
    // What does not fit waits, past the bound by one piece at most: a piece is taken whole or
    // not at all.
    Stash(data + n, size - n);
    return taken;
  }
  if (m_pending.size() - m_pendingStart >= kMostPending) {
    m_paused = true;
    // libcurl keeps the refused piece and delivers it again after the pause, so nothing of it may
    // be stashed here.
    return CURL_WRITEFUNC_PAUSE;
  }
  Stash(data, size);
  return taken;
}

void StreamTransfer::Stash(const char* data, size_t size) {
  if (size == 0)
    return;
  // Bytes already read are dropped only when none wait behind them or they reach 1 MiB, which
  // spares moving the rest at each call.
  if (m_pendingStart == m_pending.size() || m_pendingStart >= kMostPending) {
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(m_pendingStart));
    m_pendingStart = 0;
  }
  m_pending.insert(m_pending.end(), data, data + size);
}

size_t StreamTransfer::Read(unsigned char* buffer, size_t size, Clock::time_point deadline) {
  if (size == 0 || m_answer != Answer::kOk)
    return 0;
  if (m_pending.size() == m_pendingStart) {
    m_target = buffer;
    m_targetRoom = size;
    m_targetFilled = 0;
    Drive(deadline, false);
    const size_t filled = m_targetFilled;
    // The buffer is the caller's, so no later callback may find it here.
    m_target = nullptr;
    m_targetRoom = 0;
    m_targetFilled = 0;
    if (filled > 0)
      return filled;
  }
  const size_t count = std::min(size, m_pending.size() - m_pendingStart);
  if (count > 0)
    memcpy(buffer, m_pending.data() + m_pendingStart, count);
  m_pendingStart += count;
  if (m_pendingStart == m_pending.size()) {
    m_pending.clear();
    m_pendingStart = 0;
  }
  if (m_paused && m_pending.size() - m_pendingStart < kMostPending / 2 && !m_ended) {
    // Cleared first, because libcurl may call OnBody from within curl_easy_pause, and that may
    // pause again. Resuming only below 512 KiB avoids switching at every read.
    m_paused = false;
    curl_easy_pause(Easy(m_easy), CURLPAUSE_CONT);
  }
  return count;
}

void StreamCancel::Enter(StreamTransfer* transfer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_transfers.insert(transfer);
  if (m_cancelled)
    transfer->Cancel();
}

// Waits for a Cancel in progress, which holds the same mutex, so afterwards this set no longer
// touches the transfer.
void StreamCancel::TakeOut(StreamTransfer* transfer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_transfers.erase(transfer);
}

void StreamCancel::Cancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cancelled = true;
  for (StreamTransfer* transfer : m_transfers)
    transfer->Cancel();
}

// Affects only transfers entered later; those already cancelled stay so.
void StreamCancel::Resume() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cancelled = false;
}
