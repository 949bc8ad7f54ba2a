/*
 * Reads and raises the RLIMIT_NOFILE soft limit through getrlimit and setrlimit.
 */
#include "system/Descriptors.h"

#include <sys/resource.h>

namespace varlisk {

void RaiseDescriptorLimit() {
    rlimit limit{};
    // Nothing is done when the soft limit already equals the hard one. A failing setrlimit is
    // ignored.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return static_cast<size_t>(1) << 20;
    return static_cast<size_t>(limit.rlim_cur);
}

} // namespace varlisk
