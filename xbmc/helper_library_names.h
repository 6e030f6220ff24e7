// Where XBMC keeps its two helper libraries, relative to the folder the host handle names.
// XBMC names them after its own architecture, so the suffix is fixed when the add-on is built.
#pragma once

#if defined(_WIN32)
#define XBMC_HELPER_SUFFIX ".dll"
#define XBMC_HELPER_SEPARATOR "\\"
#else
#if defined(__APPLE__)
#if defined(__arm__) || defined(__aarch64__)
#define XBMC_HELPER_ARCH "arm-osx"
#elif defined(__ppc__) || defined(__ppc64__)
#define XBMC_HELPER_ARCH "powerpc-osx"
#else
#define XBMC_HELPER_ARCH "x86-osx"
#endif
#elif defined(__arm__) || defined(__aarch64__)
#define XBMC_HELPER_ARCH "arm"
#elif defined(__x86_64__)
#define XBMC_HELPER_ARCH "x86_64-linux"
#elif defined(__i386__)
#define XBMC_HELPER_ARCH "i486-linux"
#elif defined(__powerpc64__)
#define XBMC_HELPER_ARCH "powerpc64-linux"
#elif defined(__powerpc__)
#define XBMC_HELPER_ARCH "powerpc-linux"
#elif defined(__mips__) && defined(__MIPSEL__)
#define XBMC_HELPER_ARCH "mipsel-linux"
#else
#error "XBMC has no helper libraries for this architecture"
#endif
#define XBMC_HELPER_SUFFIX "-" XBMC_HELPER_ARCH ".so"
#define XBMC_HELPER_SEPARATOR "/"
#endif

#define ADDON_HELPER_LIBRARY                                       \
  XBMC_HELPER_SEPARATOR "library.xbmc.addon" XBMC_HELPER_SEPARATOR \
                        "libXBMC_addon" XBMC_HELPER_SUFFIX
#define PVR_HELPER_LIBRARY \
  XBMC_HELPER_SEPARATOR "library.xbmc.pvr" XBMC_HELPER_SEPARATOR "libXBMC_pvr" XBMC_HELPER_SUFFIX
