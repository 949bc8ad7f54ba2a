#pragma once

#include "manager/Contracts.h"

namespace varlisk {

// The real devices and outputs of this machine: pcsc-lite readers, the
// termios badge reader, sysfs discovery, socket workers and the HTTP server.
// The keyboard sender is added by front ends that have an X display.
TCollaborators MakeDefaultCollaborators();

} // namespace varlisk
