// The add-on's view of the host's add-on helper library: settings, notifications and the
// virtual file system, bound at run time from the helper folder that the host names.
#pragma once

#include <stdint.h>

#include <string>

#include "dynamic_library.h"
#include "helper_library_names.h"
#include "xbmc_addon_types.h"

// Gives the add-on typed calls over function pointers looked up at run time. RegisterMe fills m_fn
// through m_binding, which also keeps the host handle and the callback table that the other
// methods pass along on each call. It must succeed before any of them is used, and the destructor
// of m_binding unregisters and unloads without a separate call.
class CHelper_libXBMC_addon {
 public:
  CHelper_libXBMC_addon() = default;
  // Copying is off because the binding owns the loaded library: two owners would unregister and
  // unload it twice.
  CHelper_libXBMC_addon(const CHelper_libXBMC_addon&) = delete;
  CHelper_libXBMC_addon& operator=(const CHelper_libXBMC_addon&) = delete;

  // False when the library does not load, a function is missing or the register function answers
  // no callback table; only in the last case are the pointers in m_fn left set.
  bool RegisterMe(void* handle);

  // Formats as printf does: a percent sign meant literally must be written as %% in the format or
  // passed inside an argument.
  void Log(int level, const char* format, ...);
  // `value` is untyped, so nothing here checks that the storage fits the setting asked for.
  bool GetSetting(const char* name, void* value);
  void QueueNotification(int level, const char* format, ...);
  // The add-on's string `code` in the user's language; empty when the host has none.
  std::string GetLocalizedString(int code);

  // The pointer returned is what the calls below take as `file`, up to CloseFile.
  void* OpenFile(const char* path, unsigned int flags);
  void* OpenFileForWrite(const char* path, bool overwrite);
  unsigned int ReadFile(void* file, void* buffer, int64_t size);
  int WriteFile(void* file, const void* buffer, int64_t size);
  int64_t SeekFile(void* file, int64_t position, int whence);
  int64_t GetFilePosition(void* file);
  int64_t GetFileLength(void* file);
  void CloseFile(void* file);
  bool FileExists(const char* path, bool useCache);
  bool DeleteFile(const char* path);
  bool CreateDirectory(const char* path);
  bool DirectoryExists(const char* path);

 private:
  // Exported by the helper library; each takes (handle, callbacks) before its own arguments.
  struct Functions {
    // Its result is the callback table that the others receive as `callbacks`.
    void* (*RegisterMe)(void* handle);
    void (*UnregisterMe)(void* handle, void* callbacks);
    void (*Log)(void* handle, void* callbacks, int level, const char* message);
    bool (*GetSetting)(void* handle, void* callbacks, const char* name, void* value);
    void (*QueueNotification)(void* handle, void* callbacks, int level, const char* message);
    bool (*WakeOnLan)(void* handle, void* callbacks, const char* mac);
    char* (*UnknownToUtf8)(void* handle, void* callbacks, const char* text);
    // A non-null answer is given back through FreeString.
    char* (*GetLocalizedString)(void* handle, void* callbacks, int code);
    void (*FreeString)(void* handle, void* callbacks, char* text);
    char* (*GetDvdMenuLanguage)(void* handle, void* callbacks);
    void* (*OpenFile)(void* handle, void* callbacks, const char* path, unsigned int flags);
    void* (*OpenFileForWrite)(void* handle, void* callbacks, const char* path, bool overwrite);
    unsigned int (*ReadFile)(void* handle, void* callbacks, void* file, void* buffer, int64_t size);
    bool (*ReadFileString)(void* handle, void* callbacks, void* file, char* line, int size);
    int (*WriteFile)(void* handle, void* callbacks, void* file, const void* buffer, int64_t size);
    void (*FlushFile)(void* handle, void* callbacks, void* file);
    int64_t (*SeekFile)(void* handle, void* callbacks, void* file, int64_t position, int whence);
    int (*TruncateFile)(void* handle, void* callbacks, void* file, int64_t size);
    int64_t (*GetFilePosition)(void* handle, void* callbacks, void* file);
    int64_t (*GetFileLength)(void* handle, void* callbacks, void* file);
    void (*CloseFile)(void* handle, void* callbacks, void* file);
    int (*GetFileChunkSize)(void* handle, void* callbacks, void* file);
    bool (*FileExists)(void* handle, void* callbacks, const char* path, bool useCache);
    int (*StatFile)(void* handle, void* callbacks, const char* path, void* statBuffer);
    bool (*DeleteFile)(void* handle, void* callbacks, const char* path);
    bool (*CanOpenDirectory)(void* handle, void* callbacks, const char* path);
    bool (*CreateDirectory)(void* handle, void* callbacks, const char* path);
    bool (*DirectoryExists)(void* handle, void* callbacks, const char* path);
    bool (*RemoveDirectory)(void* handle, void* callbacks, const char* path);
  };

  void* Handle() const { return m_binding.Handle(); }
  void* Callbacks() const { return m_binding.Callbacks(); }

  // Null until RegisterMe; the binding writes into these members through their addresses.
  Functions m_fn = {};
  HelperBinding m_binding;  // last: unregisters and unloads before m_fn goes
};
