// The guide as it is kept: every channel's programmes of one window in one array, channel after
// channel in ascending id, each channel's sorted by start with no two starting at once; every
// distinct title once, NUL-terminated, in one text. About 12 bytes per programme beyond its
// title, so a week of a few thousand channels fits the small boxes that run the host.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "service_types.h"

namespace Json {
class Value;
}

class EpgGuide {
 public:
  struct Programme {
    int32_t StartTime;
    int32_t EndTime;  // where the channel's next programme starts: always after StartTime
    uint32_t Title;   // offset of the title in the guide's text
  };

  // The channel's programmes, [first, last); empty when it has none.
  std::pair<const Programme*, const Programme*> ChannelProgrammes(int32_t channelId) const;
  const char* Title(const Programme& programme) const { return m_titles.c_str() + programme.Title; }
  size_t ProgrammeCount() const { return m_programmes.size(); }
  size_t ChannelCount() const { return m_channels.size(); }
  size_t TitleTextBytes() const { return m_titles.size(); }

  EpgEntryList Entries(int32_t channelId) const;
  EpgEntryList AllEntries() const;

 private:
  friend class EpgGuideBuilder;
  struct Channel {
    int32_t Id;
    uint32_t First;
    uint32_t Count;
  };
  void AppendEntries(const Channel& channel, EpgEntryList& entries) const;

  std::string m_titles;
  std::vector<Programme> m_programmes;
  std::vector<Channel> m_channels;  // ascending Id
};

// Collects the spans of one window and merges them into an EpgGuide.
class EpgGuideBuilder {
 public:
  EpgGuideBuilder();
  EpgGuideBuilder(const EpgGuideBuilder&) = delete;
  EpgGuideBuilder& operator=(const EpgGuideBuilder&) = delete;

  // Reads one span's "epg3" object: the programmes of the catalogue's channels whose
  // "ut_start" is a time (a number from 0 to 2^31 - 1; a fraction is cut). The first of the
  // window's `spans` sizes the store for all of them.
  void AddSpan(const Json::Value& guide, const ChannelList& channels, int spans = 1);
  // Sorts each channel's programmes by start and keeps one of those that start at once (spans
  // overlap at their ends); each ends where the next starts, the last one of a channel, having
  // no successor, is left out.
  std::shared_ptr<const EpgGuide> Build();

 private:
  struct Start {
    int32_t ChannelId;
    int32_t StartTime;
    uint32_t Title;
    uint32_t Order;  // arrival: the first of those that start at once is kept
  };
  struct TitleHash {
    const std::string* titles;
    size_t operator()(uint32_t offset) const;
  };
  struct TitleEqual {
    const std::string* titles;
    bool operator()(uint32_t a, uint32_t b) const;
  };
  uint32_t Intern(const char* begin, const char* end);

  std::vector<Start> m_starts;
  std::string m_titles;
  std::unordered_set<uint32_t, TitleHash, TitleEqual> m_titleIndex;
};

// A guide time read from a reply: false for anything but a number from 0 to 2^31 - 1.
bool ReadEpgTime(const Json::Value& value, int32_t& time);
