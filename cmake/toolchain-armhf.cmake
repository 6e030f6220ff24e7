# ARM boxes, Raspberry Pi class (XBMC's "arm" helpers): Debian's armhf cross compiler with the
# :armhf multiarch libraries (scripts/setup --arch armhf). Tests run under qemu-user: plain
# qemu-arm, which finds the :armhf loader and libraries where multiarch put them (pointing it
# at the cross compiler's own libc with -L mixes two libcs and crashes at the first thread).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# The zip: pvr.zarvo.tv-VERSION-linux-armhf.zip
set(ZARVO_PACKAGE_ARCH armhf)
find_program(ZARVO_QEMU qemu-arm)
if(ZARVO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARVO_QEMU})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
