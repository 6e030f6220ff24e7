/*
 * Files each viewer under a fresh, rising id and ties its removal to the release of a shared
 * handle. Walking the map by id gives each channel's addresses in order of arrival.
 */
#include "viewer_book.h"

std::shared_ptr<void> ViewerBook::Add(uint32_t uid, const std::string& address) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    id = m_nextId++;
    m_viewers.emplace(id, std::make_pair(uid, ViewerAddress(address)));
  }
  // The pointer is null on purpose: a shared_ptr runs its deleter all the same.
  return std::shared_ptr<void>(nullptr, [this, id](void*) { Remove(id); });
}

void ViewerBook::Remove(uint64_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_viewers.erase(id);
}

std::map<uint32_t, std::vector<std::string>> ViewerBook::ByChannel() const {
  std::map<uint32_t, std::vector<std::string>> out;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& viewer : m_viewers)
    out[viewer.second.first].push_back(viewer.second.second);
  return out;
}

std::string ViewerAddress(const std::string& remoteAddress) {
  if (remoteAddress.compare(0, 7, "::ffff:") == 0 && remoteAddress.find('.') != std::string::npos)
    return remoteAddress.substr(7);
  return remoteAddress;
}
