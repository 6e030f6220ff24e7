/*
 * Builds a complete set of guide documents away from readers, then swaps it in under the mutex.
 * Readers take a shared pointer through Current, so a copy in use stays alive after it is
 * replaced. A background thread repeats the refresh until Stop wakes and joins it.
 */
#include "served_guide.h"

#include <zlib.h>

#include "formats.h"

std::string Gzipped(const std::string& data) {
  z_stream stream = {};
  // 16 + window bits: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::string();
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH has room for the
  // whole output; any other result returns an empty string.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

bool ServedGuide::Refresh() {
  GuideSnapshot snapshot;
  try {
    snapshot = m_fetch();
  } catch (const std::exception& error) {
    m_log(std::string("guide refresh failed: ") + error.what() + "; serving the last copy");
    return false;
  }
  if (snapshot.lineup.channels.empty()) {
    m_log("guide refresh got no channels from the add-on; serving the last copy");
    return false;
  }
  auto documents = std::make_shared<GuideDocuments>();
  // Counted before the snapshot is moved away below.
  for (const ChannelGuide& guide : snapshot.guides)
    documents->programmes += guide.entries.size();
  documents->refreshedAt = snapshot.fetchedAt;
  documents->snapshot = std::make_shared<const GuideSnapshot>(std::move(snapshot));
  documents->xml = XmltvGuide(*documents->snapshot);
  documents->xmlGz = Gzipped(documents->xml);
  // Both counts are taken now because `documents` is empty after the move, and the log call stays
  // outside the lock.
  size_t channels = documents->snapshot->lineup.channels.size();
  size_t programmes = documents->programmes;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = std::move(documents);
  }
  m_log("guide: " + std::to_string(channels) + " channels, " + std::to_string(programmes) +
        " programmes");
  return true;
}

void ServedGuide::StartRefreshing(std::chrono::seconds interval) {
  m_thread = std::thread([this, interval] { RefreshLoop(interval); });
}

void ServedGuide::RefreshLoop(std::chrono::seconds interval) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The wait comes first, so the thread's first refresh runs one interval after the start. The
  // predicate catches a stop that was set before the wait began.
  while (!m_wake.wait_for(lock, interval, [this] { return m_stopping; })) {
    // Refresh locks the same mutex to swap the copy in, so holding it here would deadlock; it
    // would also block readers during the fetch.
    lock.unlock();
    Refresh();
    lock.lock();
  }
}

void ServedGuide::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  // The check lets Stop run again, as the destructor does, or without a thread ever started.
  if (m_thread.joinable())
    m_thread.join();
}

std::shared_ptr<const GuideDocuments> ServedGuide::Current() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_current;
}
