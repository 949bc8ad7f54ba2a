#include "system/Descriptors.h"

namespace varlisk {

// Sockets and handles on Windows have no per-process limit to raise; the
// HTTP server's own connection limit is what bounds them.
void RaiseDescriptorLimit() {}

size_t DescriptorLimit() {
    return static_cast<size_t>(1) << 16;
}

} // namespace varlisk
