# 32-bit PCs (XBMC's "i486-linux" helpers): Debian's i686 cross compiler with the :i386
# multiarch libraries (scripts/setup --arch i386). The programs run natively on an x86_64 kernel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# The zip: pvr.zarvo.tv-VERSION-linux-i386.zip
set(ZARVO_PACKAGE_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
