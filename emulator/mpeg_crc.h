// The CRC-32 that MPEG-2 program tables end with (polynomial 0x04C11DB7, no reflection).
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t MpegCrc32(const uint8_t* data, size_t size);
