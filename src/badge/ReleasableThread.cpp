/*
 * A thread body runs Execute and can be woken from its poll by an eventfd that ReleaseThread
 * signals. Start hands the body its own thread id before Execute runs. WaitFor joins from other
 * threads and detaches from the thread itself. Abandon lets the thread delete its own object.
 */
#include "badge/ReleasableThread.h"

#include "system/SystemErrors.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varlisk {

TReleasableThread::TReleasableThread() {
    // The counter starts at 0, so the descriptor is not readable until ReleaseThread writes to it.
    hCloseEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (hCloseEvent < 0)
        throw std::runtime_error("eventfd: " + SystemErrorText(errno));
}

TReleasableThread::~TReleasableThread() {
    if (fThread.joinable()) {
        ReleaseThread();
        WaitFor();
    }
    ::close(hCloseEvent);
}

void TReleasableThread::Start() {
    fThread = std::thread([this] {
        // The body may ask who it is (OnThisThread) or end and delete this
        // object at once: it waits until Start has stored the thread.
        fStarted.wait(false);
        Execute();
        if (fDeleteWhenDone)
            delete this;
    });
    // Set only after fThread holds the new thread, so OnThisThread in the body compares against
    // the right id.
    fStarted = true;
    fStarted.notify_one();
}

void TReleasableThread::Abandon(std::unique_ptr<TReleasableThread> thread) {
    if (!thread)
        return;
    thread->ReleaseThread();
    // A thread cannot join itself. Ownership passes to the body, which deletes the object after
    // Execute returns.
    if (thread->OnThisThread()) {
        thread->fDeleteWhenDone = true;
        thread.release();
        return;
    }
    thread->WaitFor();
}

void TReleasableThread::ReleaseThread() {
    fTerminated = true;
    const uint64_t one = 1;
    // Adding 1 to the counter makes the descriptor readable and wakes a poll on it.
    [[maybe_unused]] auto n = ::write(hCloseEvent, &one, sizeof one);
}

void TReleasableThread::WaitFor() {
    if (!fThread.joinable())
        return;
    // Joining the calling thread throws std::system_error, so the thread is detached instead.
    if (OnThisThread())
        fThread.detach();
    else
        fThread.join();
}

} // namespace varlisk
