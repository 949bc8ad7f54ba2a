#include "outputs/OutputWorkers.h"

#include "NetTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <thread>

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
    workers.StartUdpWorker("127.0.0.1", LocalPort(udp.get()), "udp \xE0");
    workers.StartTcpWorker("127.0.0.1", LocalPort(tcp.get()), "tcp \xE0");
    workers.StartFileWorker(file, "file \xE0", false);

    EXPECT_EQ(ReceiveOne(tcp.get()).value_or("<none>"), "tcp \xE0");
    ASSERT_TRUE(workers.WaitForWorkers(15000));
    EXPECT_EQ(workers.RunningWorkers(), 0u);
    char buf[64];
    ASSERT_TRUE(Readable(udp.get(), 5000));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(::recv(udp.get(), buf, sizeof buf, 0))), "udp \xE0");
    EXPECT_EQ(ReadFile(file), "file \xE0");
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(OutputWorkers, waitIsBoundedWhileAWorkerHangs) {
    UnansweredListener silent;
    TOutputWorkers workers;
    workers.StartTcpWorker("127.0.0.1", silent.Port(), "dati");
    EXPECT_FALSE(workers.WaitForWorkers(200));
    EXPECT_EQ(workers.RunningWorkers(), 1u);
    workers.CancelAll();
    EXPECT_TRUE(workers.WaitForWorkers(20000));
}

TEST_F(OutputWorkers, emptyTextsStartNoWorker) {
    TOutputWorkers workers;
    workers.StartFileWorker(fDir.path().toStdString() + "/x/card.txt", "", false);
    workers.StartTcpWorker("127.0.0.1", UnansweredListener().Port(), "");
    workers.StartUdpWorker("127.0.0.1", 9, "");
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
    workers->StartTcpWorker("127.0.0.1", silent.Port(), "dati");
    workers->StartFileWorker(file, "dopo", true);
    EXPECT_FALSE(workers->WaitForWorkers(100));
    workers.reset();
    DestroyProgramLog();

    holder.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadFile(file), "prima;") << "a worker wrote after the program had ended";
}

} // namespace
