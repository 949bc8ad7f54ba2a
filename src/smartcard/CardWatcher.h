#pragma once

// The card watcher of pcsc-lite: a thread blocking in SCardGetStatusChange on
// the configured readers and on "\\?PnP?\Notification" (readers plugged and
// unplugged), which wakes the manager's poll the moment pcscd reports a
// change. Reading stays the poll's job, in the main thread.

#include "manager/Contracts.h"
#include "smartcard/PcscApi.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varlisk {

class TCardWatcher final : public ICardWatcher {
public:
    explicit TCardWatcher(IPcscApi& api = SystemPcscApi());
    ~TCardWatcher() override;
    TCardWatcher(const TCardWatcher&) = delete;
    TCardWatcher& operator=(const TCardWatcher&) = delete;

    // readers are Windows-1252 names, as the settings hold them.
    void Start(const std::vector<std::string>& readers, std::function<void()> wake) override;
    // Cancels the wait (SCardCancel) and joins the thread.
    void Stop() override;

private:
    void Run();
    // Waits until a change is reported, the context breaks or Stop is called.
    void Watch(SCARDCONTEXT context);
    bool Stopping();
    // Sleeps up to ms unless Stop comes first.
    void Pause(int ms);

    IPcscApi& fApi;
    std::vector<std::string> fReaders; // UTF-8, as pcsc-lite wants them
    std::function<void()> fWake;
    std::thread fThread;
    std::mutex fLock;
    std::condition_variable fStopped;
    bool fStop = false;
    SCARDCONTEXT fContext = 0; // the context a wait may be blocking on
};

} // namespace varlisk
