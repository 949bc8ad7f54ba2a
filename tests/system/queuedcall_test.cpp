// Calls queued from worker threads to an object of the main thread.

#include "system/QueuedCall.h"

#include <QCoreApplication>
#include <QObject>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace varlisk;

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "queuedcall_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

// The calls carry what each worker built (plain, unguarded data): they run in
// the main thread, each once, in the order each worker queued them.
// Under ThreadSanitizer this also checks that the hand-over orders the
// worker's writes before the main thread's reads.
TEST(QueuedCall, callsFromWorkersRunInTheTargetsThreadInTheirOrder) {
    App();
    QObject target;
    const auto mainThread = std::this_thread::get_id();
    constexpr int kWorkers = 4, kCalls = 200;
    std::vector<std::vector<int>> seen(kWorkers);
    int wrongThread = 0, total = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kCalls; ++i) {
                auto payload = std::make_shared<std::string>(std::to_string(i));
                QueueCall(&target, [&, w, payload] {
                    if (std::this_thread::get_id() != mainThread)
                        ++wrongThread;
                    seen[w].push_back(std::stoi(*payload));
                    ++total;
                });
            }
        });
    ASSERT_TRUE(PumpUntil([&] { return total == kWorkers * kCalls; })) << total;
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(wrongThread, 0);
    for (const auto& calls : seen) {
        ASSERT_EQ(calls.size(), static_cast<size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i)
            EXPECT_EQ(calls[i], i);
    }
}

// A call whose target is destroyed first never runs, and what it holds is
// released.
TEST(QueuedCall, aCallToADestroyedTargetIsDroppedAndItsStateReleased) {
    App();
    auto target = std::make_unique<QObject>();
    bool ran = false;
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    std::thread([&, held = std::move(held)]() mutable {
        QueueCall(target.get(), [&ran, held] { ran = *held == 7; });
        held.reset();
    }).join();
    EXPECT_FALSE(watch.expired()); // waiting in the queue
    target.reset();
    EXPECT_TRUE(watch.expired());
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}
