#pragma once

#include "system/Clock.h"

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace varlisk::test {

// Fixes "now" for the lifetime of the object.
class ScopedNow {
public:
    explicit ScopedNow(TDateTime now);
    ~ScopedNow();
};

// A private data folder: points XDG_DATA_HOME and XDG_CONFIG_HOME (Linux) and
// ProgramData (Windows) at a fresh temporary folder for the lifetime of the
// object.
class ScopedDataHome {
public:
    ScopedDataHome();
    ~ScopedDataHome();
    std::string Root() const { return fDir.path().toStdString(); }

private:
    struct TOldValue {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    QTemporaryDir fDir;
    std::vector<TOldValue> fOld;
};

// Threads that keep every core busy while they live: the scheduler then
// decides which of several freshly started threads runs first.
class BusyCores {
public:
    BusyCores() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            fThreads.emplace_back([this] {
                while (!fStop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores() {
        fStop = true;
        for (auto& t : fThreads)
            t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> fStop{false};
    std::vector<std::thread> fThreads;
};

std::string SourceDir();
std::string BinaryDir();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

} // namespace varlisk::test
