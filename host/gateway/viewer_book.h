// Who is watching: each viewer's channel and address while its stream is open, for the pages
// that show the tuners in use and their viewers.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ViewerBook {
 public:
  // Keeps the viewer in the book until the returned handle is released; the book must outlive
  // every handle.
  std::shared_ptr<void> Add(uint32_t uid, const std::string& address);
  // The viewers' addresses of each channel, in the order they came.
  std::map<uint32_t, std::vector<std::string>> ByChannel() const;

 private:
  void Remove(uint64_t id);

  mutable std::mutex m_mutex;  // guards everything below
  uint64_t m_nextId = 0;
  std::map<uint64_t, std::pair<uint32_t, std::string>> m_viewers;
};

// "192.168.1.5" for "::ffff:192.168.1.5"; other addresses as the socket gave them.
std::string ViewerAddress(const std::string& remoteAddress);
