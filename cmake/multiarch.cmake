# Shared by the cross tool-chain files: pkg-config reads the target's multiarch folder only, never
# the build machine's (CMake's own searches follow CMAKE_LIBRARY_ARCHITECTURE).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
