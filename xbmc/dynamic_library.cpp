#include "dynamic_library.h"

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
