// The four loader calls the helper binding needs, on every platform.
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

// Loads the library at `path`; prints the loader's reason to stderr on failure.
void* LoadHelperLibrary(const char* path);

// Resolves every symbol in order; stops at the first missing one, prints why and answers false.
bool BindHelperSymbols(void* library, const HelperSymbol* symbols, size_t count);

// The helper folder that the host handle's first member names.
const char* HelperFolderOf(void* hostHandle);
