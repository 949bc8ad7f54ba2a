#include "outputs/OutputWorkers.h"

#include "NetTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <vector>

using namespace varlisk;
using namespace varlisk::test;

namespace {

class OutputWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        CreateProgramLog();
        TakeLogLines();
        ASSERT_TRUE(fDir.isValid());
    }
    void TearDown() override { DestroyProgramLog(); }
    QTemporaryDir fDir;
};

TEST_F(OutputWorkers, oneReadReachesFileTcpAndUdpAndNoWorkerIsLeft) {
    Fd tcp = ListenTcp();
    Fd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string file = fDir.path().toStdString() + "/out/card.txt";

    TOutputWorkers workers;
    workers.Start(TOutputKind::Udp, {.target = "127.0.0.1", .port = LocalPort(udp.get()), .text = "udp \xE0"});
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = LocalPort(tcp.get()), .text = "tcp \xE0"});
    workers.Start(TOutputKind::File, {.target = file, .text = "file \xE0", .append = false});

    EXPECT_EQ(ReceiveOne(tcp.get()).value_or("<none>"), "tcp \xE0");
    ASSERT_TRUE(workers.WaitForWorkers(15000));
    EXPECT_EQ(workers.RunningWorkers(), 0u);
    char buf[64];
    ASSERT_TRUE(Readable(udp.get(), 5000));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(::recv(udp.get(), buf, sizeof buf, 0))), "udp \xE0");
    EXPECT_EQ(ReadFile(file), "file \xE0");
    EXPECT_TRUE(TakeLogLines().empty());
}

// Accepts connections as they come and keeps the bytes of each, in the order
// the connections were accepted.
std::vector<std::string> ReceiveInOrder(int listener, size_t count) {
    std::vector<std::string> texts;
    while (texts.size() < count) {
        auto one = ReceiveOne(listener, 15000);
        if (!one)
            break;
        texts.push_back(*one);
    }
    return texts;
}

// Twenty pairs of reads in quick succession, as a reader delivers two swipes
// that arrived in one write: every output must see them in the order read.
TEST_F(OutputWorkers, readsInQuickSuccessionReachEveryOutputInTheirOrder) {
    constexpr int kReads = 40;
    Fd tcp = ListenTcp(kReads + 8);
    const std::string replaced = fDir.path().toStdString() + "/sostituito.txt";
    const std::string appended = fDir.path().toStdString() + "/accodato.txt";
    std::string expectedAppend;
    std::vector<std::string> expectedTcp;
    {
        BusyCores busy;
        TOutputWorkers workers;
        for (int i = 0; i < kReads; ++i) {
            const std::string text = "lettura " + std::to_string(i) + ";";
            workers.Start(TOutputKind::File, {.target = replaced, .text = text, .append = false});
            workers.Start(TOutputKind::File, {.target = appended, .text = text, .append = true});
            workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = LocalPort(tcp.get()), .text = text});
            expectedAppend += text;
            expectedTcp.push_back(text);
            if (i % 2 == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(ReceiveInOrder(tcp.get(), kReads), expectedTcp);
        ASSERT_TRUE(workers.WaitForWorkers(30000));
    }
    EXPECT_EQ(ReadFile(replaced), "lettura " + std::to_string(kReads - 1) + ";");
    EXPECT_EQ(ReadFile(appended), expectedAppend);
    EXPECT_TRUE(TakeLogLines().empty());
}

// A receiver that never answers holds up its own output only.
TEST_F(OutputWorkers, aSilentTcpReceiverDoesNotHoldUpTheFileOutput) {
    UnansweredListener silent;
    const std::string file = fDir.path().toStdString() + "/card.txt";
    TOutputWorkers workers;
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = silent.Port(), .text = "uno"});
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = silent.Port(), .text = "due"});
    workers.Start(TOutputKind::File, {.target = file, .text = "uno", .append = false});
    workers.Start(TOutputKind::File, {.target = file, .text = "due", .append = false});
    // Both file deliveries end while the first TCP one still waits to connect.
    for (int i = 0; i < 500 && workers.RunningWorkers() > 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(workers.RunningWorkers(), 2u);
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
    EXPECT_EQ(ReadFile(file), "due");
    workers.CancelAll();
    EXPECT_TRUE(workers.WaitForWorkers(20000));
}

TEST_F(OutputWorkers, waitIsBoundedWhileAWorkerHangs) {
    UnansweredListener silent;
    TOutputWorkers workers;
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = silent.Port(), .text = "dati"});
    EXPECT_FALSE(workers.WaitForWorkers(200));
    EXPECT_EQ(workers.RunningWorkers(), 1u);
    workers.CancelAll();
    EXPECT_TRUE(workers.WaitForWorkers(20000));
}

TEST_F(OutputWorkers, emptyTextsStartNoWorker) {
    TOutputWorkers workers;
    workers.Start(TOutputKind::File,
                  {.target = fDir.path().toStdString() + "/x/card.txt", .text = "", .append = false});
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = UnansweredListener().Port(), .text = ""});
    workers.Start(TOutputKind::Udp, {.target = "127.0.0.1", .port = 9, .text = ""});
    EXPECT_EQ(workers.RunningWorkers(), 0u);
    EXPECT_FALSE(QDir(fDir.path() + "/x").exists());
}

// Quitting while deliveries wait: the owner goes, then the log; the workers
// end inside the owner's destructor and write nothing afterwards.
TEST_F(OutputWorkers, quittingDuringADeliveryEndsTheWorkersBeforeTheLogGoes) {
    UnansweredListener silent;
    const std::string file = fDir.path().toStdString() + "/locked.txt";
    WriteFile(file, "prima;");
    Fd holder(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    auto workers = std::make_unique<TOutputWorkers>();
    workers->Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = silent.Port(), .text = "dati"});
    workers->Start(TOutputKind::File, {.target = file, .text = "dopo", .append = true});
    EXPECT_FALSE(workers->WaitForWorkers(100));
    workers.reset();
    DestroyProgramLog();

    holder.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadFile(file), "prima;") << "a worker wrote after the program had ended";
}

} // namespace

namespace {

// Refusals of a full queue over time: each step is a refusal at a time (ms)
// or a delivery taken again (-1), with the line it logs.
TEST(RefusalLog, countsRefusalsIntoOneLineEveryFewSecondsAndTellsTheRestWhenTakingAgain) {
    struct Step {
        int64_t atMs; // -1: a delivery taken
        const char* line;
    };
    const Step steps[] = {
        {0, "troppi invii in attesa, questa lettura non viene inviata"},
        {1, nullptr},
        {4999, nullptr},
        {5000, "troppi invii in attesa: 3 altre letture non inviate"},
        {5001, nullptr},
        {-1, "troppi invii in attesa: 1 altra lettura non inviata"},
        {-1, nullptr},
        // A new burst is told at once.
        {5002, "troppi invii in attesa, questa lettura non viene inviata"},
        {-1, nullptr},
    };
    TRefusalLog log;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.atMs);
        const auto line = s.atMs < 0 ? log.Accepted() : log.Refused(static_cast<uint64_t>(s.atMs));
        EXPECT_EQ(line.value_or("-"), s.line ? s.line : "-");
    }
}

class StalledOutput : public OutputWorkers {};

// A receiver that stopped taking deliveries while reads keep coming: the
// reads past the queue's room are refused and reported as failures, and the
// log has one line for them, not one each.
TEST_F(StalledOutput, refusalsAreReportedAsFailuresAndCountedIntoOneLine) {
    auto group = std::make_shared<TWorkerGroup>();
    TDeliveryQueue queue(group, "TCP ERROR: ");
    std::promise<void> release, started;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(queue.Push([released, &started] {
        started.set_value();
        released.wait();
    }));
    started.get_future().wait();
    int refused = 0;
    for (size_t i = 0; i < TDeliveryQueue::kMaxWaiting + 50; ++i)
        if (!queue.Push([] {}))
            ++refused;
    // The first is in delivery; the queue holds kMaxWaiting behind it. The
    // first refusal is told at once, the 49 after it when the queue takes again.
    EXPECT_EQ(refused, 50);
    auto lines = TakeLogLines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.find("TCP ERROR: troppi invii") != std::string::npos; }),
        1);
    release.set_value();
    ASSERT_TRUE(group->WaitIdle(5000));
    ASSERT_TRUE(queue.Push([] {}));
    lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("TCP ERROR: troppi invii in attesa: 49 altre letture non inviate"), std::string::npos)
        << lines[0];
    ASSERT_TRUE(group->WaitIdle(5000));
}

TEST_F(StalledOutput, aReadTheQueueRefusesIsAFailedDeliveryOfItsOutput) {
    // A TCP receiver that never answers keeps the first read in delivery;
    // cancelled at the end so the test does not wait for its time-outs.
    TOutputWorkers workers;
    std::mutex lock;
    std::vector<TOutputResult> results;
    workers.SetResultHandler([&](const TOutputResult& r) {
        std::lock_guard g(lock);
        results.push_back(r);
    });
    UnansweredListener silent;
    for (size_t i = 0; i < TDeliveryQueue::kMaxWaiting + 3; ++i)
        workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = silent.Port(), .text = "dati"});
    {
        // The refused ones are told at once, before any delivery ends: two,
        // or three when the first read had not left the queue yet.
        std::lock_guard g(lock);
        ASSERT_GE(results.size(), 2u);
        ASSERT_LE(results.size(), 3u);
        for (const auto& r : results) {
            EXPECT_EQ(r.kind, TOutputResult::Kind::Tcp);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, "TCP ERROR: troppi invii in attesa, letture non inviate");
        }
    }
    workers.CancelAll();
    EXPECT_TRUE(workers.WaitForWorkers(15000));
}

} // namespace
