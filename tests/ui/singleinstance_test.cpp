// One instance per key: the second one hands its command line over.

#include "UiTestSupport.h"

#include "ui/SingleInstance.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace varlisk;
using namespace varlisk::test;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // SetUp calls App() before each test, so every TSingleInstance in these tests is created after
    // it.
    void SetUp() override { App(); }
    QTemporaryDir dir;
    // The key sits under a fresh QTemporaryDir made for each test, so the tests never share a key
    // with each other or with the real default key.
    QString Key() const { return dir.path() + "/varlisk3-test"; }
};

TEST_F(SingleInstanceTest, secondInstanceSendsItsArgumentsToTheFirst) {
    TSingleInstance first(Key());
    ASSERT_TRUE(first.Claim());
    QSignalSpy received(&first, &TSingleInstance::MessageReceived);

    TSingleInstance second(Key());
    EXPECT_FALSE(second.Claim());
    EXPECT_TRUE(second.SendToRunning({"varlisk3", "--qualcosa", "città"}));

    // The message reaches the first instance through the event loop, so the spy waits for it, for
    // up to 5000 ms.
    ASSERT_TRUE(received.wait(5000));
    EXPECT_EQ(received.at(0).at(0).toStringList(), (QStringList{"varlisk3", "--qualcosa", "città"}));
}

TEST_F(SingleInstanceTest, aFinishedInstanceLeavesTheWayFree) {
    {
        TSingleInstance first(Key());
        ASSERT_TRUE(first.Claim());
    }
    TSingleInstance next(Key());
    EXPECT_TRUE(next.Claim());
    QSignalSpy received(&next, &TSingleInstance::MessageReceived);
    TSingleInstance later(Key());
    EXPECT_FALSE(later.Claim());
    // An empty argument list still counts as a message that was delivered.
    EXPECT_TRUE(later.SendToRunning({}));
    EXPECT_TRUE(received.wait(5000));
}

TEST_F(SingleInstanceTest, nobodyListeningMeansTheSendFails) {
    TSingleInstance lonely(Key());
    // Nothing has claimed this key, so no instance is listening and the send must report failure.
    EXPECT_FALSE(lonely.SendToRunning({"x"}, 300));
}

TEST_F(SingleInstanceTest, keyIsPerUser) {
    // The default key ends with the numeric user id from getuid, so two users on one machine get
    // different keys.
    EXPECT_TRUE(DefaultInstanceKey().endsWith("/varlisk3-" + QString::number(::getuid())));
}

} // namespace
