// A fixed-capacity FIFO of bytes; it never grows, so whoever fills it must wait when it is full.
#pragma once

#include <string.h>

#include <algorithm>
#include <memory>

class ByteRing {
 public:
  // Left uninitialised: clearing megabytes per stream open would show in every channel change.
  explicit ByteRing(size_t capacity) : m_bytes(new char[capacity]), m_capacity(capacity) {}

  size_t Size() const { return m_size; }
  size_t Free() const { return m_capacity - m_size; }

  // Appends all of `count` bytes or none; false when they do not fit.
  bool Push(const void* data, size_t count) {
    if (count > Free())
      return false;
    const char* from = static_cast<const char*>(data);
    size_t tail = (m_head + m_size) % m_capacity;
    size_t first = std::min(count, m_capacity - tail);
    memcpy(m_bytes.get() + tail, from, first);
    memcpy(m_bytes.get(), from + first, count - first);
    m_size += count;
    return true;
  }

  // Moves up to `count` bytes out; returns how many.
  size_t Pop(void* data, size_t count) {
    count = std::min(count, m_size);
    char* to = static_cast<char*>(data);
    size_t first = std::min(count, m_capacity - m_head);
    memcpy(to, m_bytes.get() + m_head, first);
    memcpy(to + first, m_bytes.get(), count - first);
    m_head = (m_head + count) % m_capacity;
    m_size -= count;
    return count;
  }

 private:
  std::unique_ptr<char[]> m_bytes;
  size_t m_capacity;
  size_t m_head = 0;
  size_t m_size = 0;
};
