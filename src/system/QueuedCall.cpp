#include "system/QueuedCall.h"

#include <QMetaObject>
#include <QObject>
#include <mutex>

namespace varlisk {

namespace {

// Held by the posting thread while the call is built and queued, and taken by
// the receiving thread before it touches the call. Recursive, since a call
// copied or dropped inside Qt's posting path is destroyed under it.
std::recursive_mutex& HandoverLock() {
    static std::recursive_mutex lock;
    return lock;
}

class THandedCall {
public:
    explicit THandedCall(std::function<void()> fn) : fFn(std::move(fn)) {}
    THandedCall(const THandedCall&) = default;
    THandedCall(THandedCall&&) = default;
    THandedCall& operator=(const THandedCall&) = delete;
    THandedCall& operator=(THandedCall&&) = delete;
    ~THandedCall() {
        // Also a call dropped unrun is destroyed after the posting thread let go.
        std::lock_guard seen(HandoverLock());
    }
    void operator()() {
        { std::lock_guard seen(HandoverLock()); }
        if (fFn)
            fFn();
    }

private:
    std::function<void()> fFn;
};

} // namespace

void QueueCall(QObject* target, std::function<void()> fn) {
    std::lock_guard posting(HandoverLock());
    QMetaObject::invokeMethod(target, THandedCall(std::move(fn)), Qt::QueuedConnection);
}

} // namespace varlisk
