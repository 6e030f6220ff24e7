// HTTP streams of the host's file layer: one libcurl transfer per open handle, driven by the
// handle's own reads into a bounded buffer. No thread of its own: a read hands the bytes over on
// the thread that asked, as a plain download would, and a close has nothing to wait for.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "byte_ring.h"
#include "host_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Memory per stream: the transfer pauses while this much is waiting to be read.
const size_t kCapacity = 4 << 20;
// Resumes once libcurl's largest piece surely fits again.
const size_t kResumeFree = kCapacity / 2;
const long kPieceSize = 256 << 10;
// The file layer's read bound: a read waits this long at most for a first byte.
const milliseconds kFirstByteWait(1000);
const milliseconds kAnswerWait(15000);
const long kConnectTimeoutMs = 5000;

bool InitCurlOnce() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

class HttpStream : public HostFile {
 public:
  HttpStream() : m_ring(kCapacity) {}
  ~HttpStream() override;

  // False unless the server answered 200 in time.
  bool Open(const std::string& url);

  unsigned int Read(void* buffer, int64_t size) override;
  int Write(const void*, int64_t) override { return -1; }
  int64_t Seek(int64_t, int) override { return -1; }
  int64_t GetPosition() override { return m_delivered.load(); }
  int64_t GetLength() override { return -1; }

 private:
  enum class Answer { kPending, kOk, kFailed };

  bool Configure(const std::string& url);
  // Moves the transfer on until `done` holds, it ends, or `deadline` passes.
  template <typename Done>
  void Drive(Clock::time_point deadline, Done done);
  size_t OnHeader(const char* line, size_t size);
  size_t OnBody(const char* data, size_t size);
  static size_t HeaderThunk(char* line, size_t size, size_t count, void* self) {
    return static_cast<HttpStream*>(self)->OnHeader(line, size * count);
  }
  static size_t BodyThunk(char* data, size_t size, size_t count, void* self) {
    return static_cast<HttpStream*>(self)->OnBody(data, size * count);
  }

  CURLM* m_multi = nullptr;
  CURL* m_easy = nullptr;
  bool m_added = false;
  std::atomic<int64_t> m_delivered{0};

  std::mutex m_mutex;  // one read at a time drives the transfer; guards everything below
  ByteRing m_ring;
  Answer m_answer = Answer::kPending;
  bool m_ended = false;
  bool m_paused = false;
};

HttpStream::~HttpStream() {
  if (m_added)
    curl_multi_remove_handle(m_multi, m_easy);
  if (m_easy != nullptr)
    curl_easy_cleanup(m_easy);
  if (m_multi != nullptr)
    curl_multi_cleanup(m_multi);
}

bool HttpStream::Open(const std::string& url) {
  if (!InitCurlOnce() || !Configure(url))
    return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  Drive(Clock::now() + kAnswerWait, [this] { return m_answer != Answer::kPending; });
  return m_answer == Answer::kOk;
}

bool HttpStream::Configure(const std::string& url) {
  m_multi = curl_multi_init();
  m_easy = curl_easy_init();
  if (m_multi == nullptr || m_easy == nullptr)
    return false;
  curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, kPieceSize);
  curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, HeaderThunk);
  curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, BodyThunk);
  curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
  m_added = curl_multi_add_handle(m_multi, m_easy) == CURLM_OK;
  return m_added;
}

template <typename Done>
void HttpStream::Drive(Clock::time_point deadline, Done done) {
  while (!m_ended) {
    int running = 0;
    if (curl_multi_perform(m_multi, &running) != CURLM_OK || running == 0) {
      m_ended = true;
      if (m_answer == Answer::kPending)
        m_answer = Answer::kFailed;
      return;
    }
    if (done())
      return;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return;
    curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(left.count()) + 1, nullptr);
  }
}

size_t HttpStream::OnHeader(const char* line, size_t size) {
  bool blank = (size == 2 && line[0] == '\r') || (size == 1 && line[0] == '\n');
  if (!blank)
    return size;
  long status = 0;
  curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
  // Interim answers and redirects are followed by the answer that counts.
  if (status < 200 || (status >= 300 && status < 400))
    return size;
  m_answer = status == 200 ? Answer::kOk : Answer::kFailed;
  return status == 200 ? size : 0;  // 0 aborts a failed answer before its body
}

// Runs inside curl_multi_perform or curl_easy_pause, so under m_mutex.
size_t HttpStream::OnBody(const char* data, size_t size) {
  if (!m_ring.Push(data, size)) {
    m_paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  return size;
}

unsigned int HttpStream::Read(void* buffer, int64_t size) {
  if (size <= 0)
    return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_ring.Size() == 0)
    Drive(Clock::now() + kFirstByteWait, [this] { return m_ring.Size() > 0; });
  const size_t count = m_ring.Pop(buffer, static_cast<size_t>(std::min<int64_t>(size, kCapacity)));
  m_delivered += static_cast<int64_t>(count);
  if (m_paused && m_ring.Free() >= kResumeFree) {
    m_paused = false;
    curl_easy_pause(m_easy, CURLPAUSE_CONT);
  }
  return static_cast<unsigned int>(count);
}

}  // namespace

std::unique_ptr<HostFile> OpenHttpStream(const std::string& url) {
  auto stream = std::make_unique<HttpStream>();
  if (!stream->Open(url))
    return nullptr;
  return stream;
}
