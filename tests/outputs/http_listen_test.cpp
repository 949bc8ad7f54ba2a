// Which processor each serving loop keeps to, and a server that starts where
// the process may use fewer processors than it has loops.

#include "outputs/HttpListen.h"
#include "outputs/HttpServer.h"

#include "HttpTestSupport.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <thread>

using namespace varlisk;
using namespace varlisk::test;

namespace {

TEST(ServingProcessor, eachLoopGetsAnAllowedProcessorOfItsOwnOrNone) {
    struct TCase {
        unsigned index, count;
        std::vector<int> allowed;
        int expected;
    };
    const TCase cases[] = {
        {0, 2, {0, 1}, 0},
        {1, 2, {0, 1}, 1},
        {1, 2, {2, 5, 7}, 5}, // a process limited to some processors keeps to them
        {3, 4, {0, 1, 2, 3, 4, 5, 6, 7}, 3},
        {1, 2, {3}, -1}, // fewer than the loops: they would queue on one
        {0, 2, {3}, -1},
        {0, 1, {0, 1}, -1},    // a single loop moves where the scheduler likes
        {2, 2, {0, 1, 2}, -1}, // no such loop
        {0, 2, {}, -1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ServingProcessor(c.index, c.count, c.allowed), c.expected)
            << "loop " << c.index << " of " << c.count << " on " << c.allowed.size() << " processors";
}

// Started from a thread limited to one processor (the loops' threads inherit
// it), the server must still serve on every loop.
TEST(ServingProcessor, aServerOnOneAllowedProcessorAnswersOnEveryLoop) {
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: nothing to limit";
    CreateProgramLog();
    TdmTSHttpServer server;
    std::thread starter([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        server.SetPort(0);
        server.SetDataCard("COGNOME=ROSSI");
        server.Start();
    });
    starter.join();
    ASSERT_NE(server.BoundPort(), 0);
    // Connections go to the loop that holds the fewest: held open together,
    // they reach every loop.
    std::vector<Fd> held;
    for (unsigned i = 0; i < std::thread::hardware_concurrency() * 2; ++i)
        held.push_back(ConnectTcp(server.BoundPort()));
    for (const Fd& s : held) {
        ASSERT_TRUE(SendAll(s.get(), Request("GET", "/GETCARD")));
        const HttpAnswer a = ReadAnswer(s.get());
        EXPECT_TRUE(a.complete);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "COGNOME=ROSSI");
    }
    server.Stop();
    DestroyProgramLog();
}

} // namespace
