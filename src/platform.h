// The add-on speaks of the platform support library by its historic namespace.
#pragma once

#include <p8-platform/threads/mutex.h>
#include <p8-platform/threads/threads.h>

namespace PLATFORM = P8PLATFORM;
