// What one read costs the manager's thread for each worker output (the call
// that hands the text over), and how long a whole delivery takes, against real
// receivers on 127.0.0.1 and a real folder.

#include "outputs/OutputWorkers.h"
#include "system/Log.h"

#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace varlisk;

namespace {

const std::string kText = "RSSMRA80A01H501U;ROSSI;MARIO;01/01/1980;M;Citt\xE0 di Castello (PG)\r\n";

// Binding to port 0 on loopback lets the kernel pick a free port. getsockname then writes the
// chosen port back into address, and Port() reads it from there.
int BoundSocket(int type, sockaddr_in& address) {
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &len);
    return s;
}

// Accepts and drains connections until stopped.
class TcpSink {
public:
    TcpSink() {
        fListener = BoundSocket(SOCK_STREAM, fAddress);
        ::listen(fListener, 128);
        // The 50 ms poll lets the thread notice fStop. Connections are drained one after another,
        // each until its peer closes.
        fThread = std::thread([this] {
            char buf[4096];
            while (!fStop) {
                pollfd p{fListener, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int c = ::accept(fListener, nullptr, nullptr);
                while (c >= 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
                }
                ::close(c);
            }
        });
    }
    ~TcpSink() {
        // The stop flag is set before the join. The listener is closed only after the thread has
        // finished with it.
        fStop = true;
        fThread.join();
        ::close(fListener);
    }
    uint16_t Port() const { return ntohs(fAddress.sin_port); }

private:
    int fListener;
    sockaddr_in fAddress;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

class UdpSink {
public:
    // Only binds the socket; nothing reads from it, so datagrams stay in the kernel buffer.
    UdpSink() { fSocket = BoundSocket(SOCK_DGRAM, fAddress); }
    ~UdpSink() { ::close(fSocket); }
    uint16_t Port() const { return ntohs(fAddress.sin_port); }

private:
    int fSocket;
    sockaddr_in fAddress;
};

enum Output { kFile, kTcp, kUdp };

struct Targets {
    QTemporaryDir folder;
    TcpSink tcp;
    UdpSink udp;

    void Start(TOutputWorkers& workers, Output output) {
        switch (output) {
        case kFile:
            // Every file delivery writes the same path with append off.
            workers.Start(TOutputKind::File,
                          {.target = folder.path().toStdString() + "/card.txt", .text = kText, .append = false});
            break;
        case kTcp:
            workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = tcp.Port(), .text = kText});
            break;
        case kUdp:
            workers.Start(TOutputKind::Udp, {.target = "127.0.0.1", .port = udp.Port(), .text = kText});
            break;
        }
    }
};

void BM_HandOver(benchmark::State& state) {
    CreateProgramLog();
    Targets targets;
    TOutputWorkers workers;
    int started = 0;
    for (auto _ : state) {
        // range(0) selects the output: 0 file, 1 TCP, 2 UDP, matching the enum order.
        targets.Start(workers, static_cast<Output>(state.range(0)));
        // Keep the number of live threads bounded without timing the wait.
        if (++started % 32 == 0) {
            state.PauseTiming();
            workers.WaitForWorkers(30000);
            state.ResumeTiming();
        }
    }
    // The last workers are awaited before DestroyProgramLog runs.
    workers.WaitForWorkers(30000);
    DestroyProgramLog();
}
BENCHMARK(BM_HandOver)->ArgName("file0_tcp1_udp2")->DenseRange(0, 2)->UseRealTime();

void BM_WholeDelivery(benchmark::State& state) {
    CreateProgramLog();
    Targets targets;
    TOutputWorkers workers;
    for (auto _ : state) {
        targets.Start(workers, static_cast<Output>(state.range(0)));
        // Waiting inside the loop puts the whole delivery into each iteration's time: thread
        // start, connection or file write, and end.
        workers.WaitForWorkers(30000);
    }
    DestroyProgramLog();
}
BENCHMARK(BM_WholeDelivery)->ArgName("file0_tcp1_udp2")->DenseRange(0, 2)->UseRealTime();

} // namespace
