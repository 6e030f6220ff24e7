/*
 * Passes each record the add-on transfers straight to the matching sink, or drops it when that
 * sink is empty. One mutex is held while a sink runs, so SetSinks waits for a running sink to
 * return; after it has returned, the old sinks are not called again and what they referred to may
 * go away.
 */
#include "tool_host.h"

void ToolHost::SetSinks(Sinks sinks) {
  std::lock_guard<std::mutex> lock(m_sinksMutex);
  m_sinks = std::move(sinks);
}

void ToolHost::TransferChannelEntry(const ADDON_HANDLE, const PVR_CHANNEL& channel) {
  std::lock_guard<std::mutex> lock(m_sinksMutex);
  // Calling an empty std::function would throw, hence the test here and in the other transfers.
  if (m_sinks.channel)
    m_sinks.channel(channel);
}

void ToolHost::TransferChannelGroup(const ADDON_HANDLE, const PVR_CHANNEL_GROUP& group) {
  std::lock_guard<std::mutex> lock(m_sinksMutex);
  if (m_sinks.group)
    m_sinks.group(group);
}

void ToolHost::TransferChannelGroupMember(const ADDON_HANDLE,
                                          const PVR_CHANNEL_GROUP_MEMBER& member) {
  std::lock_guard<std::mutex> lock(m_sinksMutex);
  if (m_sinks.member)
    m_sinks.member(member);
}

void ToolHost::TransferEpgEntry(const ADDON_HANDLE, const EPG_TAG& tag) {
  std::lock_guard<std::mutex> lock(m_sinksMutex);
  if (m_sinks.epgTag)
    m_sinks.epgTag(tag);
}
