#include "host_file.h"

// Streams over HTTP arrive with the input buffers; until then no URL opens.
std::unique_ptr<HostFile> OpenHttpStream(const std::string& /*url*/) { return nullptr; }
