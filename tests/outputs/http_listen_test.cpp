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

// Processors the connections of a burst came in on, in order: `n` from `cpu`.
std::vector<int> From(std::vector<int> seq, int cpu, size_t n) {
    seq.insert(seq.end(), n, cpu);
    return seq;
}

std::vector<size_t> To(std::vector<size_t> seq, size_t loop, size_t n) {
    seq.insert(seq.end(), n, loop);
    return seq;
}

TEST(PlaceBurst, eachClientThreadsConnectionsStayOnOneLoop) {
    struct TCase {
        const char* what;
        std::vector<long> held;
        std::vector<int> processors;
        std::vector<int> incoming;
        std::vector<size_t> expected;
    };
    const TCase cases[] = {
        {"two threads on their own processors, interleaved",
         {0, 0},
         {0, 1},
         {0, 1, 1, 0, 1, 0, 0, 1},
         {0, 1, 1, 0, 1, 0, 0, 1}},
        {"one thread after the other, on their own processors",
         {0, 0},
         {0, 1},
         From(From({}, 1, 25), 0, 25),
         To(To({}, 1, 25), 0, 25)},
        {"both threads connected from one processor: first half there, second half on the other",
         {0, 0},
         {0, 1},
         From({}, 0, 50),
         To(To({}, 0, 25), 1, 25)},
        {"an uneven burst from one processor", {0, 0}, {0, 1}, From({}, 1, 5), {1, 1, 1, 0, 0}},
        {"idle connections held before count: the share is of all of them",
         {250, 250},
         {0, 1},
         From(From({}, 0, 25), 1, 25),
         To(To({}, 0, 25), 1, 25)},
        {"a loop already past its share takes none", {100, 0}, {0, 1}, {0, 0}, {1, 1}},
        {"a lone connection goes to its processor's loop", {0, 0}, {0, 1}, {1}, {1}},
        {"a second lone one from the same processor goes to the other", {0, 1}, {0, 1}, {1}, {0}},
        {"processors kept to by the loops need not be the first ones", {0, 0}, {4, 6}, {6, 4}, {1, 0}},
        {"unknown processor: the loop with the most room", {3, 1}, {0, 1}, {-1, -1}, {1, 1}},
        {"no loop on that processor", {0, 0}, {0, 1}, {7, 7}, {0, 1}},
        {"loops kept to no processor take them in turn",
         {0, 0, 0},
         {-1, -1, -1},
         {0, 0, 0, 0, 0, 0},
         {0, 1, 2, 0, 1, 2}},
        {"one loop takes everything", {9}, {-1}, {0, 3}, {0, 0}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PlaceBurst(c.held, c.processors, c.incoming), c.expected) << c.what;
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
