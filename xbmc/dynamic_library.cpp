/*
 * Loads a helper library, fills the caller's function slots by name and then calls the register
 * function found in slot 0; the callback table it answers is kept for later calls and for
 * unregistering. A failure before that step leaves neither a library nor callbacks, so the
 * destructor finds nothing to do.
 */
#include "dynamic_library.h"

#include <string>

namespace {

void* LoadHelperLibrary(const char* path) {
  void* library = dlopen(path, RTLD_LAZY);
  if (library == nullptr) {
    const char* reason = dlerror();
    fprintf(stderr, "Unable to load %s\n", reason ? reason : path);
  }
  return library;
}

bool BindHelperSymbols(void* library, const HelperSymbol* symbols, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Drops an error left by an earlier call, so the reason printed below belongs to this lookup.
    dlerror();
    *symbols[i].slot = dlsym(library, symbols[i].name);
    if (*symbols[i].slot == nullptr) {
      const char* reason = dlerror();
      fprintf(stderr, "Unable to assign function %s\n", reason ? reason : symbols[i].name);
      return false;
    }
  }
  return true;
}

const char* HelperFolderOf(void* hostHandle) {
  // Only the first member is known to the add-on: a pointer to the folder text.
  const char* const* firstMember = static_cast<const char* const*>(hostHandle);
  return firstMember && *firstMember ? *firstMember : "";
}

}  // namespace

HelperBinding::~HelperBinding() {
  // Must come before dlclose, because the unregister function lives inside the library.
  // m_callbacks is null when registration was refused, and then there is nothing to unregister.
  if (m_callbacks != nullptr && m_unregister != nullptr)
    m_unregister(m_handle, m_callbacks);
  if (m_library != nullptr)
    dlclose(m_library);
}

bool HelperBinding::Register(void* handle, const char* relativePath, const HelperSymbol* symbols,
                             size_t count) {
  m_handle = handle;
  // Folder "/addons" and "/library.xbmc.pvr/x.so" are joined as they are: the relative path has to
  // bring its own separator.
  const std::string path = std::string(HelperFolderOf(handle)) + relativePath;
  m_library = LoadHelperLibrary(path.c_str());
  if (m_library == nullptr)
    return false;
  if (!BindHelperSymbols(m_library, symbols, count)) {
    // Nothing of a half-bound library stays loaded.
    for (size_t i = 0; i < count; ++i)
      *symbols[i].slot = nullptr;
    dlclose(m_library);
    m_library = nullptr;
    return false;
  }
  auto registerMe = reinterpret_cast<void* (*)(void*)>(*symbols[0].slot);
  m_unregister = reinterpret_cast<void (*)(void*, void*)>(*symbols[1].slot);
  m_callbacks = registerMe(handle);
  return m_callbacks != nullptr;
}
