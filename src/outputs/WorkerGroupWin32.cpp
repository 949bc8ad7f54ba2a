// The group on Windows has no cancel descriptor: its workers look at
// Cancelled() between their short waits.

#include "outputs/WorkerGroup.h"

namespace varlisk {

TWorkerGroup::TWorkerGroup() = default;
TWorkerGroup::~TWorkerGroup() = default;

void TWorkerGroup::WakeCancelled() {}

} // namespace varlisk
