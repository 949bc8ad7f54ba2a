#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace varlisk {

// A thread that can be told to stop while it waits: ReleaseThread marks it
// terminated and signals CloseEventFd(), which the body includes in its poll().
class TReleasableThread {
public:
    TReleasableThread();
    virtual ~TReleasableThread();
    TReleasableThread(const TReleasableThread&) = delete;
    TReleasableThread& operator=(const TReleasableThread&) = delete;

    void Start();
    virtual void ReleaseThread();
    bool Terminated() const { return fTerminated.load(); }
    // Waits for the body to end. Called from the thread itself (a handler
    // that closes its own port) it only lets the thread go.
    void WaitFor();
    bool OnThisThread() const { return std::this_thread::get_id() == fThread.get_id(); }
    // Lets go of a thread whose owner drops it from inside the thread itself
    // (a handler that closes its own port): the thread is told to stop and
    // the object lives on until its body has returned, then deletes itself,
    // so the body never runs on a destroyed object. From any other thread
    // this is an ordinary stop, wait and delete.
    static void Abandon(std::unique_ptr<TReleasableThread> thread);

protected:
    virtual void Execute() = 0;
    int CloseEventFd() const { return hCloseEvent; }

private:
    int hCloseEvent = -1;
    std::atomic<bool> fTerminated{false};
    std::atomic<bool> fStarted{false};
    bool fDeleteWhenDone = false; // set and read only by the thread itself
    std::thread fThread;
};

} // namespace varlisk
