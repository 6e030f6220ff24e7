/*
 * Each loader call runs its Windows counterpart and, when that fails, leaves the error code in a
 * global shared by the whole process; dlerror turns the code into text and clears it, so a failure
 * is told once and the next failure overwrites an unread one.
 */
#include "dlfcn_win32.h"

#include <windows.h>

#include <string.h>

namespace {
constexpr size_t kMaxPath = 259;
DWORD g_lastError = 0;
char g_errorText[1024];

void Remember() {
  g_lastError = GetLastError();
}
}  // namespace

void* dlopen(const char* path, int /*mode*/) {
  char native[kMaxPath + 1];
  strncpy(native, path ? path : "", kMaxPath);
  // strncpy adds no terminator when the path fills all 259 characters.
  native[kMaxPath] = '\0';
  for (char* c = native; *c; ++c) {
    if (*c == '/')
      *c = '\\';
  }
  // No "cannot find disk" dialogs; dependencies are found beside the library first.
  UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  HMODULE module = LoadLibraryExA(native, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  SetErrorMode(previousMode);
  if (module == nullptr)
    Remember();
  return module;
}

void* dlsym(void* library, const char* name) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
  if (address == nullptr)
    Remember();
  return reinterpret_cast<void*>(address);
}

int dlclose(void* library) {
  if (FreeLibrary(static_cast<HMODULE>(library)))
    return 0;
  Remember();
  return 1;
}

char* dlerror(void) {
  if (g_lastError == 0)
    return nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                g_lastError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), g_errorText,
                                sizeof(g_errorText), nullptr);
  // Cleared before the text is checked, so a code without a system message is dropped too.
  g_lastError = 0;
  if (length == 0)
    return nullptr;
  return g_errorText;
}
