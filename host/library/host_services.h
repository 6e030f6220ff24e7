// What a host offers an add-on through XBMC's two helper libraries, as one interface: the
// in-process host implements it for tests and pvr-host, other hosts (the Kodi bridge) on their
// own services. XbmcHost turns any implementation into the handle and callback tables that XBMC
// itself hands out. Pointers given to these calls are never null (XbmcHost answers those).
#pragma once

#include <stdint.h>

#include <string>

#include "xbmc_pvr_types.h"

class HostServices {
 public:
  virtual ~HostServices() = default;

  // A helper library registering or going; answering false refuses it.
  virtual bool AcceptAddonHelper() { return true; }
  virtual void ReleaseAddonHelper() {}
  virtual bool AcceptPvrHelper() { return true; }
  virtual void ReleasePvrHelper() {}

  // --- settings and messages
  virtual void Log(int /*level*/, const char* /*message*/) {}
  // Text settings go into a 1024-byte buffer, switches into a bool, numbers into an int.
  virtual bool GetSetting(const char* name, void* value) = 0;
  virtual void QueueNotification(int level, const char* message) = 0;
  // The add-on's own text for a string id, in the user's language; empty when there is none.
  virtual std::string GetLocalizedString(long /*code*/) { return std::string(); }

  // --- file layer; a file is an opaque handle, null on failure
  virtual void* OpenFile(const char* path, unsigned int flags) = 0;
  virtual void* OpenFileForWrite(const char* path, bool overwrite) = 0;
  // Bytes placed, 0 when nothing is available now, negative on failure.
  virtual int64_t ReadFile(void* file, void* buffer, int64_t size) = 0;
  virtual int WriteFile(void* file, const void* buffer, int64_t size) = 0;
  virtual void FlushFile(void* /*file*/) {}
  virtual int64_t SeekFile(void* file, int64_t position, int whence) = 0;
  virtual int64_t GetFilePosition(void* file) = 0;
  virtual int64_t GetFileLength(void* file) = 0;
  virtual void CloseFile(void* file) = 0;
  virtual int GetFileChunkSize(void* /*file*/) { return 0; }
  virtual bool FileExists(const char* path, bool useCache) = 0;
  virtual bool DeleteFile(const char* path) = 0;
  virtual bool CreateDirectory(const char* path) = 0;
  virtual bool DirectoryExists(const char* path) = 0;
  virtual bool RemoveDirectory(const char* path) = 0;

  // --- PVR records, copied during the call (texts included)
  virtual void TransferChannelEntry(const ADDON_HANDLE handle, const PVR_CHANNEL& channel) = 0;
  virtual void TransferChannelGroup(const ADDON_HANDLE handle, const PVR_CHANNEL_GROUP& group) = 0;
  virtual void TransferChannelGroupMember(const ADDON_HANDLE handle,
                                          const PVR_CHANNEL_GROUP_MEMBER& member) = 0;
  virtual void TransferEpgEntry(const ADDON_HANDLE handle, const EPG_TAG& tag) = 0;
  virtual void TriggerChannelUpdate() {}
  virtual void TriggerChannelGroupsUpdate() {}
  virtual void TriggerEpgUpdate(unsigned int /*channelUid*/) {}
};
