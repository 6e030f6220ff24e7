// The guide as it is kept: every channel's programmes of one window in one array, channel after
// channel in ascending id, each channel's sorted by start with no two starting at once; every
// distinct title once, NUL-terminated, in a text of pieces that never move. 12 bytes per
// programme beyond its title, so a week of a few thousand channels fits the small boxes that run
// the host.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "service_types.h"

// Titles, each NUL-terminated, in pieces of at most 1 MiB: growing never copies what is there,
// so a large guide's text is never held twice. A title is named by its piece and its place in it.
class TitleText {
 public:
  // Longer titles are cut (at a character's start): no screen shows that much of one.
  static constexpr size_t kMaxTitleBytes = 64 << 10;

  // How much of a title is kept: up to its first NUL, at most kMaxTitleBytes.
  static size_t KeptLength(const char* text, size_t length);
  // The title's handle; `length` bytes, no more than KeptLength.
  uint32_t Append(const char* text, size_t length);
  const char* At(uint32_t handle) const {
    return m_pieces[handle >> kPieceBits].get() + (handle & kPlaceMask);
  }
  size_t Bytes() const { return m_bytes; }
  // Gives back what the last piece has to spare.
  void Fit();

 private:
  static constexpr unsigned kPieceBits = 20;
  static constexpr uint32_t kPlaceMask = (1u << kPieceBits) - 1;

  std::vector<std::unique_ptr<char[]>> m_pieces;
  size_t m_used = 0;  // of the last piece
  size_t m_size = 0;  // of the last piece
  size_t m_bytes = 0;
};

class EpgGuide {
 public:
  struct Programme {
    int32_t StartTime;
    int32_t EndTime;       // where the channel's next programme starts: always after StartTime
    uint32_t TitleHandle;  // its title in the guide's text
  };

  // The channel's programmes, [first, last); empty when it has none.
  std::pair<const Programme*, const Programme*> ChannelProgrammes(int32_t channelId) const;
  const char* Title(const Programme& programme) const { return m_titles.At(programme.TitleHandle); }
  size_t ProgrammeCount() const { return m_programmes.size(); }
  size_t ChannelCount() const { return m_channels.size(); }
  size_t TitleTextBytes() const { return m_titles.Bytes(); }

  EpgEntryList Entries(int32_t channelId) const;
  EpgEntryList AllEntries() const;

 private:
  friend class EpgGuideBuilder;
  struct Channel {
    int32_t Id;
    uint32_t First;
    uint32_t Count;
  };
  const Channel* Find(int32_t channelId) const;
  void AppendEntries(const Channel& channel, EpgEntryList& entries) const;

  TitleText m_titles;
  std::vector<Programme> m_programmes;
  std::vector<Channel> m_channels;  // ascending Id
};

// Collects the programmes of one window's spans as they are read and merges them into an
// EpgGuide. About 18 bytes per programme and 11 to 21 per distinct title while it collects.
class EpgGuideBuilder {
 public:
  EpgGuideBuilder() = default;
  EpgGuideBuilder(const EpgGuideBuilder&) = delete;
  EpgGuideBuilder& operator=(const EpgGuideBuilder&) = delete;

  // One programme of a span: the title's text as TitleText keeps it.
  // A `lasting` title must stay as it is until the next Flush; another is taken in at once.
  void Add(int32_t channelId, int32_t startTime, const char* title, size_t length,
           bool lasting = false);
  // Takes in the titles Add has kept waiting: they are looked up a few at a time, so that their
  // places in the index are fetched from memory side by side rather than one after another.
  void Flush();
  // What a span added can be taken back (a reply read again after a renewal).
  size_t Mark() const { return m_starts.size(); }
  void Rollback(size_t mark) {
    m_waitingCount = 0;
    m_starts.resize(mark);
  }
  // After each span: the first of the window's `spans` sizes the store for all of them.
  void EndSpan(int spans);
  // Keeps the programmes of the catalogue's channels, sorts each channel's by start and keeps
  // the first of those that start at once (spans overlap at their ends); each ends where the
  // next starts, the last one of a channel, having no successor, is left out.
  std::shared_ptr<const EpgGuide> Build(const ChannelList& channels);

 private:
  struct Start {
    int32_t ChannelId;
    int32_t StartTime;
    uint32_t TitleHandle;
    uint32_t Order;  // arrival: the first of those that start at once is kept
  };
  struct IndexSlot {
    uint32_t Title;  // handle plus one; 0: free
    uint32_t Hash;
  };
  struct WaitingTitle {
    const char* text;
    size_t length;
    uint32_t hash;
    size_t start;  // the programme's place in m_starts
  };
  static const size_t kWaitingTitles = 16;
  uint32_t Intern(const char* text, size_t length, uint32_t hash);
  void GrowTitleIndex();
  // By channel in id order, each channel's by start then arrival; drops the programmes of
  // channels not in `channels`.
  void SortByChannelAndStart(const ChannelList& channels);

  std::vector<Start> m_starts;
  int m_spansRead = 0;
  TitleText m_titles;
  // Open addressing (linear probing) over the titles, at most three quarters full.
  std::vector<IndexSlot> m_titleIndex;
  size_t m_titleCount = 0;
  WaitingTitle m_waiting[kWaitingTitles];
  size_t m_waitingCount = 0;
};
