/*
 * Enqueue pushes a task that runs Execute and then the done callback. Execute calls the subclass's
 * Deliver and turns a thrown exception into one prefixed, logged failure.
 */
#include "outputs/SocketDelivery.h"

#include "system/Log.h"

#include <stdexcept>

namespace varlisk {

void TSocketDelivery::Enqueue(TDeliveryQueue& queue, std::shared_ptr<TSocketDelivery> worker, TDeliveryDone done) {
    queue.Push([worker = std::move(worker), done = std::move(done)] {
        const bool ok = worker->Execute();
        if (done)
            done(ok, worker->Failure());
    });
}

bool TSocketDelivery::Execute() {
    fFailure.clear();
    if (fdataTosend.empty())
        return true;
    try {
        Deliver();
        return true;
    } catch (const std::exception& e) {
        fFailure = fLogPrefix + e.what();
        TSLog(fFailure);
    }
    return false;
}

} // namespace varlisk
