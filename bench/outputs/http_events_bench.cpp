// How soon a page learns of a read: from the moment the manager hands the
// server a card to the moment a client has it, over a GET /EVENTS stream
// against a client polling GET /GETCARD every 200 ms with If-None-Match (what
// pages did before events). Counters: median and 99th percentile in
// milliseconds, and the requests an idle poller makes per minute (an idle
// stream makes none). Goal: events under 10 ms median.
// Run: build/bench/outputs/http_events_bench --benchmark_repetitions=1

#include "outputs/HttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace varlisk;
using Clock = std::chrono::steady_clock;

namespace {

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may accept only part of the text. A zero or failed send ends the loop and
// leaves the rest unsent. MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE and
// ending the process.
void Send(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Reads until text holds needle (after from); false on a closed socket.
bool ReadUntil(int fd, std::string& text, const std::string& needle, size_t from = 0) {
    char buf[8192];
    // The search starts at from, so text kept from earlier reads cannot satisfy it. Each wait for
    // data is bounded by a 5 s poll, and a timeout counts as failure just like a closed socket.
    while (text.find(needle, from) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool ReadAtLeast(int fd, std::string& text, size_t size) {
    char buf[8192];
    while (text.size() < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        // Asks recv for no more than the missing bytes, so text stops exactly at size. Bytes of a
        // following response stay on the socket for the next read.
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, size - text.size()), 0);
        if (n <= 0)
            return false;
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Takes ms by value so the sort leaves the caller's vector alone. The median is element size/2.
// The p99 index is size*99/100, capped at the last element: with 500 samples it is element 495,
// and with 50 it is element 49, the largest.
void Report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Its lines are joined by CRLF with no CRLF at the end. Each timed card puts a NUMERO line in
// front of it, which keeps every card distinct.
const std::string kCard =
    "CODFISCALE=RSSMRA80A01C745X\r\nCOGNOME=ROSSI\r\nNOME=MARIO\r\nLUOGONASCITA=Citt\xE0 di Castello";

void BM_ReadToPageByEvents(benchmark::State& state) {
    TdmTSHttpServer server;
    server.SetPort(0);
    server.SetDataCard(kCard);
    server.Start();
    const int fd = Connect(server.BoundPort());
    Send(fd, "GET /EVENTS HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    std::string text;
    // Waiting for the retry field makes sure the stream is open and its first message has arrived
    // before any card is timed.
    ReadUntil(fd, text, "retry:");
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const std::string marker = "NUMERO=" + std::to_string(++n) + "\r\n";
        // from marks where this iteration's bytes begin. The search below then cannot match an
        // earlier card, even one whose number shares a prefix.
        const size_t from = text.size();
        const auto start = Clock::now();
        server.SetDataCard(marker + kCard);
        // Expects the card's first line to come through as its own "data:" line ending in a bare
        // newline.
        if (!ReadUntil(fd, text, "data: NUMERO=" + std::to_string(n) + "\n", from)) {
            state.SkipWithError("stream lost");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Clearing past 1 MiB is allowed because from is taken again from text.size() at the start
        // of every iteration.
        if (text.size() > (1u << 20))
            text.clear();
    }
    ::close(fd);
    Report(state, ms);
}
BENCHMARK(BM_ReadToPageByEvents)->Iterations(500)->UseRealTime();

// A page polling every 200 ms on a kept-alive connection, as a browser does.
class Poller {
public:
    // The thread starts at once, and fThread is assigned in the body, so every other member is
    // already initialised when Run begins.
    Poller(uint16_t port, std::chrono::milliseconds interval) : fPort(port), fInterval(interval) {
        fThread = std::thread([this] { Run(); });
    }
    ~Poller() {
        // Run checks fStop only once per cycle, so the join can wait one interval plus a pending
        // read, which can last up to 5 s.
        fStop = true;
        fThread.join();
    }
    // The time the poller last saw a new card, and which one.
    std::atomic<int64_t> seenAt{0};
    std::atomic<int> seenNumber{0};
    // Counts every request sent, including the ones repeated after a reconnect.
    std::atomic<long> requests{0};

private:
    void Run() {
        int fd = Connect(fPort);
        std::string tag;
        while (!fStop) {
            std::string request = "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            if (!tag.empty())
                request += "If-None-Match: " + tag + "\r\n";
            Send(fd, request + "\r\n");
            ++requests;
            std::string answer;
            // If the headers never arrive, the connection is replaced and the same request goes
            // out again with the tag it already had.
            if (!ReadUntil(fd, answer, "\r\n\r\n")) {
                ::close(fd);
                fd = Connect(fPort);
                continue;
            }
            const size_t head = answer.find("\r\n\r\n") + 4;
            const size_t tagAt = answer.find("ETag: ");
            // Only an ETag inside the header block is taken. Its value runs up to the following
            // CRLF.
            if (tagAt != std::string::npos && tagAt < head)
                tag = answer.substr(tagAt + 6, answer.find("\r\n", tagAt) - tagAt - 6);
            // The status code occupies offsets 9 to 11 of "HTTP/1.1 200". Any other status is
            // treated as carrying no body.
            if (answer.compare(9, 3, "200") == 0) {
                const size_t lengthAt = answer.find("Content-Length: ");
                const size_t length = std::stoul(answer.substr(lengthAt + 16));
                // The body is read through to head plus Content-Length before NUMERO is searched
                // for, and the search runs only inside the body.
                if (!ReadAtLeast(fd, answer, head + length))
                    continue;
                const size_t numberAt = answer.find("NUMERO=", head);
                if (numberAt != std::string::npos) {
                    seenNumber = std::stoi(answer.substr(numberAt + 7));
                    seenAt = Clock::now().time_since_epoch().count();
                }
            }
            std::this_thread::sleep_for(fInterval);
        }
        ::close(fd);
    }

    uint16_t fPort;
    std::chrono::milliseconds fInterval;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

void BM_ReadToPageByPolling200ms(benchmark::State& state) {
    TdmTSHttpServer server;
    server.SetPort(0);
    server.SetDataCard(kCard);
    server.Start();
    Poller poller(server.BoundPort(), std::chrono::milliseconds(200));
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        // Reads come at any moment of the poller's cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * (n % 7)));
        const auto start = Clock::now();
        server.SetDataCard("NUMERO=" + std::to_string(++n) + "\r\n" + kCard);
        // Spins in 200 µs steps with no timeout until the poller reports this card's number.
        while (poller.seenNumber < n)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto seen = Clock::time_point(Clock::duration(poller.seenAt.load()));
        ms.push_back(std::chrono::duration<double, std::milli>(seen - start).count());
    }
    Report(state, ms);
}
BENCHMARK(BM_ReadToPageByPolling200ms)->Iterations(50)->UseRealTime();

void BM_IdleRequestsPerMinute(benchmark::State& state) {
    TdmTSHttpServer server;
    server.SetPort(0);
    server.SetDataCard(kCard);
    server.Start();
    for (auto _ : state) {
        Poller poller(server.BoundPort(), std::chrono::milliseconds(200));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // Three seconds times 20 gives a per-minute rate: for example, 15 requests gives 300 per
        // minute.
        state.counters["polling_requests_per_min"] = static_cast<double>(poller.requests.load()) * 20;
        state.counters["events_requests_per_min"] = 0;
    }
}
BENCHMARK(BM_IdleRequestsPerMinute)->Iterations(1)->UseRealTime();

} // namespace
