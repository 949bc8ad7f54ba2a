#pragma once

// The process's limit on open descriptors. Each connection of the HTTP
// server, each delivery and each reader holds one; the usual soft limit of
// 1,024 let a local program's idle connections starve the outputs.

#include <cstddef>

namespace varlisk {

// Raises the soft limit to the hard one; failures leave it as it was.
void RaiseDescriptorLimit();
// The current soft limit (a large number when there is none).
size_t DescriptorLimit();

} // namespace varlisk
