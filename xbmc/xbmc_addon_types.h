// The host side of the add-on interface: the handle record that the host passes to
// ADDON_Create, the callback table behind the add-on helper library, and the status codes.
#pragma once

#include <stdint.h>

extern "C" {

// Add-on status codes answered by ADDON_Create and ADDON_GetStatus.
enum ADDON_STATUS {
  ADDON_STATUS_OK = 0,
  ADDON_STATUS_LOST_CONNECTION = 1,
  ADDON_STATUS_NEED_RESTART = 2,
  ADDON_STATUS_NEED_SETTINGS = 3,
  ADDON_STATUS_UNKNOWN = 4,
  ADDON_STATUS_NEED_SAVEDSETTINGS = 5,
  ADDON_STATUS_PERMANENT_FAILURE = 6
};

// Notification levels of "XBMC_queue_notification".
enum queue_msg { QUEUE_INFO = 0, QUEUE_WARNING = 1, QUEUE_ERROR = 2 };

// Log levels of "XBMC_log".
enum addon_log { LOG_DEBUG = 0, LOG_INFO = 1, LOG_NOTICE = 2, LOG_ERROR = 3 };

struct XbmcAddonCallbacks;
struct XbmcPvrCallbacks;

// The record behind the opaque handle of ADDON_Create, laid out as XBMC builds it (natural
// alignment). The first member must stay the helper folder: the add-on reads it without knowing
// the rest. Each register function answers the helper's callback table, null to refuse; codec
// and GUI helpers exist in XBMC and are never asked for by this add-on.
struct XbmcHostHandle {
  const char* libPath;  // folder holding library.xbmc.addon/ and library.xbmc.pvr/
  void* hostData;       // the host's own state, handed back on every callback
  XbmcAddonCallbacks* (*RegisterAddonLib)(void* hostData);
  void (*UnregisterAddonLib)(void* hostData, XbmcAddonCallbacks* callbacks);
  void* (*RegisterCodecLib)(void* hostData);
  void (*UnregisterCodecLib)(void* hostData, void* callbacks);
  void* (*RegisterGuiLib)(void* hostData);
  void (*UnregisterGuiLib)(void* hostData, void* callbacks);
  XbmcPvrCallbacks* (*RegisterPvrLib)(void* hostData);
  void (*UnregisterPvrLib)(void* hostData, XbmcPvrCallbacks* callbacks);
};

// Services of the add-on helper library, in XBMC's member order. Every entry gets the host's
// data first, except wake on LAN and the UTF-8 conversion, which XBMC declares without it.
struct XbmcAddonCallbacks {
  void (*Log)(void* host, int level, const char* message);
  void (*QueueNotification)(void* host, int level, const char* message);
  bool (*WakeOnLan)(const char* mac);
  bool (*GetSetting)(void* host, const char* name, void* value);
  char* (*UnknownToUtf8)(const char* text);
  char* (*GetLocalizedString)(void* host, long code);
  char* (*GetDvdMenuLanguage)(void* host);
  void (*FreeString)(void* host, char* text);
  void* (*OpenFile)(void* host, const char* path, unsigned int flags);
  void* (*OpenFileForWrite)(void* host, const char* path, bool overwrite);
  int64_t (*ReadFile)(void* host, void* file, void* buffer, int64_t size);
  bool (*ReadFileString)(void* host, void* file, char* line, int size);
  int (*WriteFile)(void* host, void* file, const void* buffer, int64_t size);
  void (*FlushFile)(void* host, void* file);
  int64_t (*SeekFile)(void* host, void* file, int64_t position, int whence);
  int (*TruncateFile)(void* host, void* file, int64_t size);
  int64_t (*GetFilePosition)(void* host, void* file);
  int64_t (*GetFileLength)(void* host, void* file);
  void (*CloseFile)(void* host, void* file);
  int (*GetFileChunkSize)(void* host, void* file);
  bool (*FileExists)(void* host, const char* path, bool useCache);
  int (*StatFile)(void* host, const char* path, void* statBuffer);
  bool (*DeleteFile)(void* host, const char* path);
  bool (*CanOpenDirectory)(void* host, const char* path);
  bool (*CreateDirectory)(void* host, const char* path);
  bool (*DirectoryExists)(void* host, const char* path);
  bool (*RemoveDirectory)(void* host, const char* path);
};

}  // extern "C"
