// How long a test waits for an event before it calls it stuck: generous, since a machine loaded
// at twice its cores, or a build run under qemu-user, is slow and its tests still pass.
#pragma once

#include <chrono>

#ifdef ZARVO_CHILD_EMULATOR
inline constexpr std::chrono::seconds kStuck{120};
#else
inline constexpr std::chrono::seconds kStuck{60};
#endif
