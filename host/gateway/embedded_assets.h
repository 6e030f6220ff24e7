// The files built into the gateway (made into a source by cmake/embed_files.cmake).
#pragma once

#include <stddef.h>

struct EmbeddedAsset {
  const char* name;
  const char* type;
  const char* version;  // the start of the file's SHA-256, in hexadecimal
  const unsigned char* data;
  size_t size;
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const size_t kEmbeddedAssetCount;
