// HTTP streams of the host's file layer: the shared live reader behind a file handle. No thread
// of its own: a read hands the bytes over on the thread that asked, as a plain download would,
// and a close has nothing to wait for.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

#include "host_file.h"
#include "stream_transfer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The file layer's read bound: a read waits this long at most for a first byte.
const milliseconds kFirstByteWait(1000);
const milliseconds kAnswerWait(15000);
const milliseconds kConnectTimeout(5000);

bool InitCurlOnce() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

class HttpStream : public HostFile {
 public:
  HttpStream() : m_transfer(kConnectTimeout) {}

  // False unless the server answered 200 in time.
  bool Open(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfer.Open(url, Clock::now() + kAnswerWait);
  }

  unsigned int Read(void* buffer, int64_t size) override {
    if (size <= 0)
      return 0;
    const size_t room =
        static_cast<size_t>(std::min<int64_t>(size, std::numeric_limits<unsigned int>::max()));
    std::lock_guard<std::mutex> lock(m_mutex);  // one reader drives the transfer
    const size_t count =
        m_transfer.Read(static_cast<unsigned char*>(buffer), room, Clock::now() + kFirstByteWait);
    m_delivered += static_cast<int64_t>(count);
    return static_cast<unsigned int>(count);
  }
  int Write(const void*, int64_t) override { return -1; }
  int64_t Seek(int64_t, int) override { return -1; }
  int64_t GetPosition() override { return m_delivered.load(); }
  int64_t GetLength() override { return -1; }

 private:
  std::atomic<int64_t> m_delivered{0};
  std::mutex m_mutex;
  StreamTransfer m_transfer;
};

}  // namespace

std::unique_ptr<HostFile> OpenHttpStream(const std::string& url) {
  if (!InitCurlOnce())
    return nullptr;
  auto stream = std::make_unique<HttpStream>();
  if (!stream->Open(url))
    return nullptr;
  return stream;
}
