/*
 * Loads an add-on library and fills a function pointer for each entry point it must export. A
 * single missing one rejects the whole library, so callers check IsLoaded before using the
 * pointers.
 */
#include "addon_library.h"

#include <dlfcn.h>

namespace {
// F is deduced from the slot, so the header's declaration sets the type. Only the first missing
// name is recorded.
template <typename F>
bool Bind(void* library, const char* name, F*& slot, std::string& error) {
  slot = reinterpret_cast<F*>(dlsym(library, name));
  if (slot == nullptr && error.empty())
    error = std::string("missing entry point ") + name;
  return slot != nullptr;
}
}  // namespace

AddonLibrary::AddonLibrary(const std::string& path) {
  // RTLD_NOW makes unresolved functions fail here, not at a later call.
  m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_library == nullptr) {
    const char* reason = dlerror();
    m_error = reason ? reason : "cannot load " + path;
    return;
  }
  bool ok = Bind(m_library, "ADDON_Create", Create, m_error);
  // Bind stands left of && so it runs even after a failure.
  ok = Bind(m_library, "ADDON_Destroy", Destroy, m_error) && ok;
  ok = Bind(m_library, "ADDON_GetStatus", GetStatus, m_error) && ok;
  ok = Bind(m_library, "ADDON_HasSettings", HasSettings, m_error) && ok;
  ok = Bind(m_library, "ADDON_GetSettings", GetSettings, m_error) && ok;
  ok = Bind(m_library, "ADDON_SetSetting", SetSetting, m_error) && ok;
  ok = Bind(m_library, "ADDON_FreeSettings", FreeSettings, m_error) && ok;
  ok = Bind(m_library, "ADDON_Stop", Stop, m_error) && ok;
  ok = Bind(m_library, "ADDON_Announce", Announce, m_error) && ok;
  ok = Bind(m_library, "get_addon", GetAddon, m_error) && ok;
  if (!ok) {
    dlclose(m_library);
    // Makes IsLoaded false and stops the destructor closing the library twice.
    m_library = nullptr;
  }
}

AddonLibrary::~AddonLibrary() {
  if (m_library != nullptr)
    dlclose(m_library);
}
