// Which processor each serving loop keeps to, which loop takes a new
// connection, and a server that starts where the process may use fewer
// processors than it has loops.

#include "outputs/HttpListen.h"
#include "outputs/HttpServer.h"

#include "HttpTestSupport.h"

#include <chrono>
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

TEST(PickServingLoop, aConnectionStaysOnItsClientsProcessorUntilThatLoopIsTooFarAhead) {
    struct TCase {
        std::vector<long> held;
        std::vector<int> processors;
        int incoming;
        size_t expected;
    };
    const TCase cases[] = {
        {{0, 0}, {0, 1}, 1, 1},
        {{5, 0}, {0, 1}, 0, 0},                          // ahead, within the slack
        {{kSteeringSlack, 0}, {0, 1}, 0, 0},             // at the slack
        {{kSteeringSlack + 1, 0}, {0, 1}, 0, 1},         // past it: the one with the fewest
        {{300, 300 - kSteeringSlack - 1}, {4, 6}, 4, 1}, // idle connections count too
        {{3, 1}, {0, 1}, -1, 1},                         // unknown: the fewest
        {{3, 1}, {0, 1}, 7, 1},                          // no loop there
        {{3, 1, 2}, {-1, -1, -1}, 0, 1},                 // loops not kept anywhere
        {{2, 2}, {0, 1}, -1, 0},                         // a tie: the first
        {{4}, {-1}, 0, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PickServingLoop(c.held, c.processors, c.incoming), c.expected)
            << "held " << c.held[0] << " on the first loop, incoming " << c.incoming;
}

// A local client's connection comes in on the processor its thread ran on,
// which is what the server goes by.
TEST(AcceptConnection, tellsTheProcessorALocalClientConnectedFrom) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    if (cpus.size() < 2)
        GTEST_SKIP() << "one processor: nothing to tell apart";
    int error = 0;
    const int listener = OpenListenSocket("127.0.0.1", 0, 16, error);
    ASSERT_GE(listener, 0) << error;
    for (const int cpu : {cpus[1], cpus[0]}) {
        Fd client;
        std::thread connecting([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
            client = ConnectTcp(ListenPortOf(listener));
        });
        connecting.join();
        ASSERT_GE(client.get(), 0);
        TAcceptedConnection taken;
        for (int tries = 0; tries < 100 && !AcceptConnection(listener, taken, error); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(taken.sock, 0) << error;
        EXPECT_EQ(taken.processor, cpu);
        CloseConnection(taken.sock);
    }
    CloseListenSocket(listener);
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
