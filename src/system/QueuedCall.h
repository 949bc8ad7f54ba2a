#pragma once

// Runs a call in the thread of a Qt object, after what that thread is doing
// now (a queued call), from any thread.
//
// Qt's event queue takes a lock of its own between the posting thread and the
// receiving one, so what the caller wrote before posting is in place when the
// call runs. That lock sits in Qt, which ThreadSanitizer does not see into;
// the hand-over also passes through a lock of ours, so the order between the
// two threads is one the tool can check, not one it has to be told about.

#include <functional>

class QObject;

namespace varlisk {

// Calls fn in target's thread. When target is destroyed first the call is
// dropped, unrun, like any event posted to it.
void QueueCall(QObject* target, std::function<void()> fn);

} // namespace varlisk
