// One helper library of the host bound for the add-on, through the four loader calls (dlopen,
// dlsym, dlerror, dlclose; on Windows the shim in dlfcn_win32.h provides them).
#pragma once

#ifdef _WIN32
#include "dlfcn_win32.h"
#else
#include <dlfcn.h>
#endif

#include <stdio.h>

#include <cstddef>

// One function to look up: its exported name and where its address goes.
struct HelperSymbol {
  const char* name;
  void** slot;
};

template <typename F>
HelperSymbol Symbol(const char* name, F*& slot) {
  return HelperSymbol{name, reinterpret_cast<void**>(&slot)};
}

// One helper library bound for the add-on: loaded from the folder the host handle names, every
// function resolved, registered with the host; unregistered (when registration succeeded) and
// unloaded on destruction. A loading or binding failure is printed on standard error.
class HelperBinding {
 public:
  HelperBinding() = default;
  ~HelperBinding();
  HelperBinding(const HelperBinding&) = delete;
  HelperBinding& operator=(const HelperBinding&) = delete;

  // symbols[0] must be the register function and symbols[1] the unregister function. When the
  // library does not load or a function is missing, nothing stays loaded and every slot is null
  // again. When the register function refuses, the library stays loaded and its slots bound
  // until destruction.
  bool Register(void* handle, const char* relativePath, const HelperSymbol* symbols, size_t count);

  void* Handle() const { return m_handle; }
  void* Callbacks() const { return m_callbacks; }

 private:
  void* m_handle = nullptr;
  void* m_callbacks = nullptr;
  void* m_library = nullptr;
  void (*m_unregister)(void* handle, void* callbacks) = nullptr;
};
