// The group's cancel descriptor on Linux: an eventfd the workers poll beside
// their socket or file lock.

#include "outputs/WorkerGroup.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace varlisk {

TWorkerGroup::TWorkerGroup() : fCancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TWorkerGroup::~TWorkerGroup() {
    if (fCancelFd >= 0)
        ::close(fCancelFd);
}

void TWorkerGroup::WakeCancelled() {
    if (fCancelFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fCancelFd, &one, sizeof one);
    }
}

} // namespace varlisk
