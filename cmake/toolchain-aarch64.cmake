# 64-bit ARM boxes (Raspberry Pi 3, 4 and 5 on a 64-bit system, and the like; XBMC's "arm"
# helpers): Debian's arm64 cross compiler with the :arm64 multiarch libraries (scripts/setup
# --arch aarch64). Programs run under qemu-user, which finds the :arm64 loader and libraries where
# multiarch put them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The zip: pvr.zarvo.tv-VERSION-linux-aarch64.zip
set(ZARVO_PACKAGE_ARCH aarch64)
find_program(ZARVO_QEMU qemu-aarch64)
if(ZARVO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARVO_QEMU})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
