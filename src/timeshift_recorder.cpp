#include "timeshift_recorder.h"

#include <memory>

#include "timeshift_cache.h"

namespace {

// A host's stream read may fill its whole request before it returns (XBMC's and Kodi's do), so
// the piece is what a live player can wait for: about 0.17 s of a 3 Mbit/s channel.
const size_t kChunkSize = 64 << 10;

}  // namespace

constexpr std::chrono::milliseconds TimeshiftRecorder::kSilenceBound;

TimeshiftRecorder::TimeshiftRecorder(std::unique_ptr<StreamTransfer> source, TimeshiftCache& cache,
                                     uint64_t writer, Clock::time_point silentSince,
                                     std::vector<unsigned char> pending)
    : m_source(std::move(source)),
      m_cache(cache),
      m_writer(writer),
      m_silentSince(silentSince),
      m_pending(std::move(pending)),
      m_thread(&TimeshiftRecorder::Run, this) {}

TimeshiftRecorder::~TimeshiftRecorder() {
  Stop();
  m_thread.join();
}

void TimeshiftRecorder::Stop() {
  std::lock_guard<std::mutex> lock(m_sourceMutex);
  if (m_source != nullptr)
    m_source->Cancel();
}

void TimeshiftRecorder::Run() {
  // Left uninitialised: clearing it would cost every channel change its time.
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunkSize]);
  Clock::time_point lastByte = m_silentSince;
  bool recording =
      m_pending.empty() || m_cache.Append(m_writer, m_pending.data(), m_pending.size());
  m_pending = std::vector<unsigned char>();
  while (recording) {
    const size_t count = m_source->Read(chunk.get(), kChunkSize, lastByte + kSilenceBound);
    if (count == 0) {
      if (m_source->Ended() || Clock::now() >= lastByte + kSilenceBound)
        break;
      continue;
    }
    lastByte = Clock::now();
    recording = m_cache.Append(m_writer, chunk.get(), count);
  }
  // Only while this source is still the one recorded: a switch has already moved on.
  m_cache.EndRecording(m_writer);
  std::unique_ptr<StreamTransfer> source;
  {
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    source.swap(m_source);
  }
  source.reset();
  m_ended = true;
}
