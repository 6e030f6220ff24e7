// libXBMC_addon: the host's add-on helper library. Each export forwards to the callback
// table that the host handed out at registration, with the host's data first.
#include <stdint.h>

#include "xbmc_addon_types.h"

// C linkage keeps the exported names unmangled, so a loader can find them by plain name with
// dlsym, and default visibility keeps them exported even in a build that hides symbols.
#define HELPER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
XbmcHostHandle* Host(void* handle) {
  return static_cast<XbmcHostHandle*>(handle);
}
// The cast is unchecked: a pointer that did not come from the add-on registration compiles just as
// well and would call through the wrong slots.
XbmcAddonCallbacks* Table(void* callbacks) {
  return static_cast<XbmcAddonCallbacks*>(callbacks);
}
// Reads through the handle without a null test, so exports that call this need a live host handle.
void* Data(void* handle) {
  return Host(handle)->hostData;
}
}  // namespace

// The pointer returned here is what callers pass back as `cb` to the exports below. Null means
// there was no handle, the host has no registration callback, or that callback itself answered
// null.
HELPER_EXPORT void* XBMC_register_me(void* handle) {
  if (handle == nullptr || Host(handle)->RegisterAddonLib == nullptr)
    return nullptr;
  return Host(handle)->RegisterAddonLib(Data(handle));
}

// Takes null for either pointer, so a caller whose registration failed can still call it during
// cleanup.
HELPER_EXPORT void XBMC_unregister_me(void* handle, void* callbacks) {
  if (handle != nullptr && callbacks != nullptr && Host(handle)->UnregisterAddonLib != nullptr) {
    Host(handle)->UnregisterAddonLib(Data(handle), Table(callbacks));
  }
}

// Neither pointer is tested, here or in the forwards below; callers must have a non-null table
// from registration first.
HELPER_EXPORT void XBMC_log(void* h, void* cb, int level, const char* message) {
  Table(cb)->Log(Data(h), level, message);
}

// `value` carries no type or size, so the caller must supply storage that fits the kind of setting
// it names.
HELPER_EXPORT bool XBMC_get_setting(void* h, void* cb, const char* name, void* value) {
  return Table(cb)->GetSetting(Data(h), name, value);
}

HELPER_EXPORT void XBMC_queue_notification(void* h, void* cb, int level, const char* message) {
  Table(cb)->QueueNotification(Data(h), level, message);
}

// This table entry takes no host data, so the handle is ignored; the same holds for the text
// conversion below.
HELPER_EXPORT bool XBMC_wake_on_lan(void*, void* cb, const char* mac) {
  return Table(cb)->WakeOnLan(mac);
}

HELPER_EXPORT char* XBMC_unknown_to_utf8(void*, void* cb, const char* text) {
  return Table(cb)->UnknownToUtf8(text);
}

HELPER_EXPORT char* XBMC_get_localized_string(void* h, void* cb, int code) {
  return Table(cb)->GetLocalizedString(Data(h), code);
}

// Hands the string back to the host instead of freeing it here, because this library does not know
// which allocator produced it.
HELPER_EXPORT void XBMC_free_string(void* h, void* cb, char* text) {
  Table(cb)->FreeString(Data(h), text);
}

HELPER_EXPORT char* XBMC_get_dvd_menu_language(void* h, void* cb) {
  return Table(cb)->GetDvdMenuLanguage(Data(h));
}

// The answer is an opaque file pointer that the caller passes to the read, seek and close exports;
// this library keeps no list of open files.
HELPER_EXPORT void* XBMC_open_file(void* h, void* cb, const char* path, unsigned int flags) {
  return Table(cb)->OpenFile(Data(h), path, flags);
}

HELPER_EXPORT void* XBMC_open_file_for_write(void* h, void* cb, const char* path, bool overwrite) {
  return Table(cb)->OpenFileForWrite(Data(h), path, overwrite);
}

HELPER_EXPORT unsigned int XBMC_read_file(void* h, void* cb, void* file, void* buffer,
                                          int64_t size) {
  // XBMC answers a signed count; a failure (negative) reads as nothing placed.
  int64_t read = Table(cb)->ReadFile(Data(h), file, buffer, size);
  // Testing the sign before the cast matters: -1 would otherwise turn into 4294967295 bytes. A
  // count of 512 passes as 512, while 0 and -1 both give 0, so callers cannot tell a failure from
  // no data.
  return read > 0 ? static_cast<unsigned int>(read) : 0;
}

HELPER_EXPORT bool XBMC_read_file_string(void* h, void* cb, void* file, char* line, int size) {
  return Table(cb)->ReadFileString(Data(h), file, line, size);
}

// Unlike the read, the answer is not clamped, so a negative result reaches the caller.
HELPER_EXPORT int XBMC_write_file(void* h, void* cb, void* file, const void* buffer, int64_t size) {
  return Table(cb)->WriteFile(Data(h), file, buffer, size);
}

HELPER_EXPORT void XBMC_flush_file(void* h, void* cb, void* file) {
  Table(cb)->FlushFile(Data(h), file);
}

HELPER_EXPORT int64_t XBMC_seek_file(void* h, void* cb, void* file, int64_t position, int whence) {
  return Table(cb)->SeekFile(Data(h), file, position, whence);
}

HELPER_EXPORT int XBMC_truncate_file(void* h, void* cb, void* file, int64_t size) {
  return Table(cb)->TruncateFile(Data(h), file, size);
}

HELPER_EXPORT int64_t XBMC_get_file_position(void* h, void* cb, void* file) {
  return Table(cb)->GetFilePosition(Data(h), file);
}

// The signed answer leaves room for -1, which the in-process host's HTTP streams give as their
// length.
HELPER_EXPORT int64_t XBMC_get_file_length(void* h, void* cb, void* file) {
  return Table(cb)->GetFileLength(Data(h), file);
}

HELPER_EXPORT void XBMC_close_file(void* h, void* cb, void* file) {
  Table(cb)->CloseFile(Data(h), file);
}

HELPER_EXPORT int XBMC_get_file_chunk_size(void* h, void* cb, void* file) {
  return Table(cb)->GetFileChunkSize(Data(h), file);
}

// Test builds leave this one export out to show a helper that lacks a function.
#ifndef HELPER_OMIT_FILE_EXISTS
HELPER_EXPORT bool XBMC_file_exists(void* h, void* cb, const char* path, bool useCache) {
  return Table(cb)->FileExists(Data(h), path, useCache);
}
#endif

// The buffer is untyped, so the add-on and the host must agree on its layout.
HELPER_EXPORT int XBMC_stat_file(void* h, void* cb, const char* path, void* statBuffer) {
  return Table(cb)->StatFile(Data(h), path, statBuffer);
}

HELPER_EXPORT bool XBMC_delete_file(void* h, void* cb, const char* path) {
  return Table(cb)->DeleteFile(Data(h), path);
}

HELPER_EXPORT bool XBMC_can_open_directory(void* h, void* cb, const char* path) {
  return Table(cb)->CanOpenDirectory(Data(h), path);
}

HELPER_EXPORT bool XBMC_create_directory(void* h, void* cb, const char* path) {
  return Table(cb)->CreateDirectory(Data(h), path);
}

HELPER_EXPORT bool XBMC_directory_exists(void* h, void* cb, const char* path) {
  return Table(cb)->DirectoryExists(Data(h), path);
}

HELPER_EXPORT bool XBMC_remove_directory(void* h, void* cb, const char* path) {
  return Table(cb)->RemoveDirectory(Data(h), path);
}
