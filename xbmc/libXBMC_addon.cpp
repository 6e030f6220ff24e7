/*
 * Binds the add-on helper library and forwards each service to it. RegisterMe pairs exported names
 * with the members of m_fn and hands the list to the binding, which fills them; after that each
 * wrapper adds the host handle and the callback table in front of its own arguments and calls
 * through the matching pointer. The wrappers check neither the pointers nor the table, so they may
 * be called only after RegisterMe has returned true.
 */
#include "libXBMC_addon.h"

#include <stdarg.h>
#include <stdio.h>

#include "dynamic_library.h"

namespace {
constexpr size_t kNotificationBufferSize = 16384;
// Includes the terminator: a log line carries at most 16383 characters.
constexpr size_t kLogBufferSize = 16384;
}  // namespace

bool CHelper_libXBMC_addon::RegisterMe(void* handle) {
  // The first two entries must stay first and in this order, since the binding calls them by
  // position; the rest are found by name and may stand in any order. One missing export fails the
  // whole registration, even for a function that no wrapper here calls, such as XBMC_wake_on_lan.
  const HelperSymbol symbols[] = {
      Symbol("XBMC_register_me", m_fn.RegisterMe),
      Symbol("XBMC_unregister_me", m_fn.UnregisterMe),
      Symbol("XBMC_log", m_fn.Log),
      Symbol("XBMC_get_setting", m_fn.GetSetting),
      Symbol("XBMC_queue_notification", m_fn.QueueNotification),
      Symbol("XBMC_wake_on_lan", m_fn.WakeOnLan),
      Symbol("XBMC_unknown_to_utf8", m_fn.UnknownToUtf8),
      Symbol("XBMC_get_localized_string", m_fn.GetLocalizedString),
      Symbol("XBMC_free_string", m_fn.FreeString),
      Symbol("XBMC_get_dvd_menu_language", m_fn.GetDvdMenuLanguage),
      Symbol("XBMC_open_file", m_fn.OpenFile),
      Symbol("XBMC_open_file_for_write", m_fn.OpenFileForWrite),
      Symbol("XBMC_read_file", m_fn.ReadFile),
      Symbol("XBMC_read_file_string", m_fn.ReadFileString),
      Symbol("XBMC_write_file", m_fn.WriteFile),
      Symbol("XBMC_flush_file", m_fn.FlushFile),
      Symbol("XBMC_seek_file", m_fn.SeekFile),
      Symbol("XBMC_truncate_file", m_fn.TruncateFile),
      Symbol("XBMC_get_file_position", m_fn.GetFilePosition),
      Symbol("XBMC_get_file_length", m_fn.GetFileLength),
      Symbol("XBMC_close_file", m_fn.CloseFile),
      Symbol("XBMC_get_file_chunk_size", m_fn.GetFileChunkSize),
      Symbol("XBMC_file_exists", m_fn.FileExists),
      Symbol("XBMC_stat_file", m_fn.StatFile),
      Symbol("XBMC_delete_file", m_fn.DeleteFile),
      Symbol("XBMC_can_open_directory", m_fn.CanOpenDirectory),
      Symbol("XBMC_create_directory", m_fn.CreateDirectory),
      Symbol("XBMC_directory_exists", m_fn.DirectoryExists),
      Symbol("XBMC_remove_directory", m_fn.RemoveDirectory),
  };
  // The count comes from the array itself, so a new entry needs no second edit.
  return m_binding.Register(handle, ADDON_HELPER_LIBRARY, symbols,
                            sizeof(symbols) / sizeof(symbols[0]));
}

void CHelper_libXBMC_addon::Log(int level, const char* format, ...) {
  char message[kLogBufferSize];
  va_list args;
  va_start(args, format);
  // The text is formatted here because the helper takes a finished string, not a variable argument
  // list. Longer output is cut to fit the buffer and still terminated.
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  m_fn.Log(Handle(), Callbacks(), level, message);
}

std::string CHelper_libXBMC_addon::GetLocalizedString(int code) {
  // The helper hands over a string that must go back through its own FreeString, so the text is
  // copied first and the caller gets an ordinary std::string. A null answer leaves nothing to
  // free.
  char* text = m_fn.GetLocalizedString(Handle(), Callbacks(), code);
  if (text == nullptr)
    return std::string();
  std::string copy(text);
  m_fn.FreeString(Handle(), Callbacks(), text);
  return copy;
}

bool CHelper_libXBMC_addon::GetSetting(const char* name, void* value) {
  return m_fn.GetSetting(Handle(), Callbacks(), name, value);
}

void CHelper_libXBMC_addon::QueueNotification(int level, const char* format, ...) {
  char message[kNotificationBufferSize];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  m_fn.QueueNotification(Handle(), Callbacks(), level, message);
}

void* CHelper_libXBMC_addon::OpenFile(const char* path, unsigned int flags) {
  return m_fn.OpenFile(Handle(), Callbacks(), path, flags);
}

void* CHelper_libXBMC_addon::OpenFileForWrite(const char* path, bool overwrite) {
  return m_fn.OpenFileForWrite(Handle(), Callbacks(), path, overwrite);
}

unsigned int CHelper_libXBMC_addon::ReadFile(void* file, void* buffer, int64_t size) {
  return m_fn.ReadFile(Handle(), Callbacks(), file, buffer, size);
}

int CHelper_libXBMC_addon::WriteFile(void* file, const void* buffer, int64_t size) {
  return m_fn.WriteFile(Handle(), Callbacks(), file, buffer, size);
}

int64_t CHelper_libXBMC_addon::SeekFile(void* file, int64_t position, int whence) {
  return m_fn.SeekFile(Handle(), Callbacks(), file, position, whence);
}

int64_t CHelper_libXBMC_addon::GetFilePosition(void* file) {
  return m_fn.GetFilePosition(Handle(), Callbacks(), file);
}

int64_t CHelper_libXBMC_addon::GetFileLength(void* file) {
  return m_fn.GetFileLength(Handle(), Callbacks(), file);
}

void CHelper_libXBMC_addon::CloseFile(void* file) {
  m_fn.CloseFile(Handle(), Callbacks(), file);
}

bool CHelper_libXBMC_addon::FileExists(const char* path, bool useCache) {
  return m_fn.FileExists(Handle(), Callbacks(), path, useCache);
}

bool CHelper_libXBMC_addon::DeleteFile(const char* path) {
  return m_fn.DeleteFile(Handle(), Callbacks(), path);
}

bool CHelper_libXBMC_addon::CreateDirectory(const char* path) {
  return m_fn.CreateDirectory(Handle(), Callbacks(), path);
}

bool CHelper_libXBMC_addon::DirectoryExists(const char* path) {
  return m_fn.DirectoryExists(Handle(), Callbacks(), path);
}
