/*
 * Runs pushed closures one at a time, in push order, on a single thread started by the first
 * successful push. The queue and that thread share one TState (lock, condition, waiting list,
 * closing and ended flags, group) through shared pointers, so a busy thread can outlive the queue.
 * Each accepted closure enters the group when pushed and leaves it after running. Pushes beyond
 * kMaxWaiting are refused, and TRefusalLog folds a run of refusals into at most one count line
 * every kLineMs.
 */
#include "outputs/DeliveryQueue.h"

#include "system/Clock.h"
#include "system/Log.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace varlisk {

// Told at 1000, refusals at 3000 and 6500 give nothing, then "2 altre letture non inviate" at
// 6500, and fToldAt moves to 6500.
std::optional<std::string> TRefusalLog::Refused(uint64_t nowMs) {
    if (!fTold) {
        fTold = true;
        fToldAt = nowMs;
        return "troppi invii in attesa, questa lettura non viene inviata";
    }
    ++fUntold;
    if (nowMs - fToldAt < kLineMs)
        return std::nullopt;
    fToldAt = nowMs;
    return CountLine();
}

std::optional<std::string> TRefusalLog::Accepted() {
    // Clearing fTold makes the next refusal log the full sentence at once again.
    fTold = false;
    return CountLine();
}

std::optional<std::string> TRefusalLog::CountLine() {
    const uint64_t untold = fUntold;
    fUntold = 0;
    if (untold == 0)
        return std::nullopt;
    return "troppi invii in attesa: " + std::to_string(untold) +
           (untold == 1 ? " altra lettura non inviata" : " altre letture non inviate");
}

struct TDeliveryQueue::TState {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> waiting;
    bool closing = false;
    bool ended = false;
    std::shared_ptr<TWorkerGroup> group;
};

TDeliveryQueue::TDeliveryQueue(std::shared_ptr<TWorkerGroup> group, std::string logPrefix)
    : fGroup(std::move(group)), fLogPrefix(std::move(logPrefix)), fState(std::make_shared<TState>()) {
    fState->group = fGroup;
}

TDeliveryQueue::~TDeliveryQueue() {
    {
        std::lock_guard lock(fState->lock);
        // Set under the lock so Serve, waiting on the same condition, cannot miss it.
        fState->closing = true;
    }
    fState->changed.notify_all();
    if (!fThread.joinable())
        return;
    std::unique_lock lock(fState->lock);
    // An idle thread ends at once; a busy one holds the state and the group
    // through shared pointers and may finish after its owner is gone.
    if (fState->changed.wait_for(lock, std::chrono::milliseconds(50), [this] { return fState->ended; })) {
        lock.unlock();
        fThread.join();
    } else {
        lock.unlock();
        fThread.detach();
    }
}

bool TDeliveryQueue::Push(std::function<void()> body) {
    std::unique_lock lock(fState->lock);
    // Checked and counted under the lock, where fRefusals must be used.
    if (fState->waiting.size() >= kMaxWaiting) {
        const auto line = fRefusals.Refused(static_cast<uint64_t>(TickCountMs()));
        lock.unlock();
        if (line)
            TSLog(fLogPrefix + *line);
        return false;
    }
    const auto untold = fRefusals.Accepted();
    // Entered before the body is queued so the group counts it while it waits; every later failure
    // leaves again to keep the count balanced.
    if (fGroup)
        fGroup->Enter();
    fState->waiting.push_back(std::move(body));
    if (!fThread.joinable()) {
        try {
            // The thread gets its own copy of the shared state pointer.
            fThread = std::thread(&TDeliveryQueue::Serve, fState);
        } catch (const std::system_error& e) {
            fState->waiting.pop_back();
            lock.unlock();
            if (fGroup)
                fGroup->Leave();
            TSLog(fLogPrefix + "impossibile avviare il thread di invio: " + e.what());
            return false;
        }
    }
    lock.unlock();
    if (untold)
        TSLog(fLogPrefix + *untold);
    fState->changed.notify_all();
    return true;
}

void TDeliveryQueue::Serve(const std::shared_ptr<TState>& state) {
    std::unique_lock lock(state->lock);
    for (;;) {
        // Closing ends the loop only once the list is empty, so closures already queued still run.
        state->changed.wait(lock, [&] { return state->closing || !state->waiting.empty(); });
        if (state->waiting.empty())
            break;
        auto body = std::move(state->waiting.front());
        state->waiting.pop_front();
        lock.unlock();
        try {
            body();
        } catch (...) {
            // A delivery logs its own failures; nothing may end the queue.
        }
        // The body, and whatever it holds, is released before the group is told it is done.
        body = nullptr;
        if (state->group)
            state->group->Leave();
        lock.lock();
    }
    // Set under the lock so the destructor's timed wait can see it.
    state->ended = true;
    state->changed.notify_all();
}

} // namespace varlisk
