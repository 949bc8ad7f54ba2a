// The magnetic reader's line: our termios thread against Qt Serial Port, on
// the same socat pty pair. What matters to the framer is when a byte
// arrived, so each write is followed by the time until the owner's thread
// has it (latency) and by how far the arrival stamp trails the write
// (stamp_lag_ms). A second round keeps the owner's thread busy for 30 ms
// after each write, as a window repaint or a template expansion would:
// stamps taken in the owner's thread would drift by that much.
//
// Qt Serial Port gets its best form here: its own thread and event loop,
// stamping in readyRead, handing the bytes over by a queued call, which is
// what the termios line does.

#include "badge/SerialLine.h"
#include "system/Clock.h"

#include "BadgeTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QSerialPort>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace varlisk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kBusy = std::chrono::milliseconds(30);

double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// A line under test: opens the reader end, hands every piece of input to the
// main thread with its arrival stamp (TickCountMs).
struct TLineUnderTest {
    virtual ~TLineUnderTest() = default;
    virtual bool Open(const std::string& path) = 0;
    std::function<void(int64_t firstAt)> onBytes;
};

struct TTermiosLine : TLineUnderTest {
    TSerialLine line;
    bool Open(const std::string& path) override {
        line.OnBytes = [this](const std::string&, int64_t firstAt, int64_t) { onBytes(firstAt); };
        line.SetPort(path);
        try {
            line.Open();
        } catch (const ECommError&) {
            return false;
        }
        return true;
    }
};

struct TQtSerialLine : TLineUnderTest {
    QThread thread;
    QSerialPort* port = nullptr;
    QObject mainSide;
    ~TQtSerialLine() override {
        if (port)
            QMetaObject::invokeMethod(
                port, [this] { delete port; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    bool Open(const std::string& path) override {
        thread.start();
        bool opened = false;
        port = new QSerialPort(QString::fromStdString(path));
        port->moveToThread(&thread);
        QMetaObject::invokeMethod(
            port,
            [&] {
                port->setBaudRate(9600);
                port->setDataBits(QSerialPort::Data8);
                port->setParity(QSerialPort::NoParity);
                port->setStopBits(QSerialPort::OneStop);
                opened = port->open(QIODevice::ReadOnly);
                QObject::connect(port, &QSerialPort::readyRead, port, [this] {
                    const int64_t at = TickCountMs();
                    port->readAll();
                    QMetaObject::invokeMethod(
                        &mainSide, [this, at] { onBytes(at); }, Qt::QueuedConnection);
                });
            },
            Qt::BlockingQueuedConnection);
        return opened;
    }
};

template <class Line> void BM_ByteToOwner(benchmark::State& state) {
    test::EnsureApp();
    const bool busy = state.range(0) != 0;
    test::SocatPair socat;
    if (!socat.Start()) {
        state.SkipWithError("socat non disponibile");
        return;
    }
    Line line;
    QEventLoop loop;
    Clock::time_point gotAt;
    int64_t stamp = 0;
    int pieces = 0;
    line.onBytes = [&](int64_t firstAt) {
        gotAt = Clock::now();
        stamp = firstAt;
        ++pieces;
        loop.quit();
    };
    if (!line.Open(socat.ReaderPath())) {
        state.SkipWithError("porta non aperta");
        return;
    }
    test::PumpFor(std::chrono::milliseconds(50));

    std::vector<double> latency, lag;
    const double cpuBefore = ProcessCpuMs();
    for (auto _ : state) {
        const int before = pieces;
        const auto written = Clock::now();
        const int64_t writtenMs = TickCountMs();
        socat.Send("A");
        if (busy)
            std::this_thread::sleep_for(kBusy);
        if (pieces == before) {
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
            guard.start(2000);
            loop.exec();
        }
        if (pieces == before) {
            QCoreApplication::processEvents();
            if (pieces == before) {
                state.SkipWithError("nessun byte");
                break;
            }
        }
        const double elapsed = std::chrono::duration<double>(gotAt - written).count();
        latency.push_back(elapsed * 1000.0);
        lag.push_back(static_cast<double>(stamp - writtenMs));
        state.SetIterationTime(elapsed);
        test::PumpFor(std::chrono::milliseconds(2));
    }
    if (!latency.empty()) {
        std::sort(latency.begin(), latency.end());
        std::sort(lag.begin(), lag.end());
        state.counters["median_ms"] = latency[latency.size() / 2];
        state.counters["max_ms"] = latency.back();
        state.counters["stamp_lag_median_ms"] = lag[lag.size() / 2];
        state.counters["stamp_lag_max_ms"] = lag.back();
        state.counters["cpu_ms_per_byte"] = (ProcessCpuMs() - cpuBefore) / static_cast<double>(latency.size());
    }
}

} // namespace

BENCHMARK(BM_ByteToOwner<TTermiosLine>)
    ->Name("Termios/idle_owner")
    ->Arg(0)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteToOwner<TQtSerialLine>)
    ->Name("QtSerialPort/idle_owner")
    ->Arg(0)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteToOwner<TTermiosLine>)
    ->Name("Termios/busy_owner")
    ->Arg(1)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteToOwner<TQtSerialLine>)
    ->Name("QtSerialPort/busy_owner")
    ->Arg(1)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
