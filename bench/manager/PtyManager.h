#pragma once

// A manager whose magnetic reader sits on the reader end of a socat pty, for
// the swipe benchmarks. It never opens, nor follows, a real port of this
// machine.

#include "BadgeTestSupport.h"
#include "badge/BRU53.h"
#include "badge/SerialDiscovery.h"
#include "card/PlaceTables.h"
#include "manager/Manager.h"
#include "system/Log.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace varlisk::bench {

// What every swipe benchmark needs before its manager: the application, the
// log, the place tables and the socat pty. False, with the benchmark marked
// skipped, when socat does not start.
inline bool PrepareSwipeBench(test::SocatPair& socat, benchmark::State& state) {
    test::EnsureApp();
    CreateProgramLog();
    LoadShippedPlaceTables();
    if (!socat.Start()) {
        state.SkipWithError("socat non disponibile");
        return false;
    }
    return true;
}

// Collaborators with the pty-only magnetic reader; the caller adds the rest.
// emptySysfs must outlive the manager.
inline TCollaborators PtyOnlyCollaborators(const QTemporaryDir& emptySysfs) {
    TCollaborators c;
    c.badgeReader = [] {
        auto r = std::make_unique<TBRU53BadgeReader>();
        r->SetPreferredPortSource([] { return std::string(); });
        r->SetUsbPortsSource([] { return std::vector<std::string>(); });
        return r;
    };
    c.serialDiscovery = std::make_shared<TSysfsSerialDiscovery>(emptySysfs.path().toStdString());
    return c;
}

// Starts m reading the pty; false, with the benchmark marked skipped, when
// the reader does not come up.
inline bool StartOnPty(TTSManager& m, const test::SocatPair& socat, benchmark::State& state) {
    m.Cfg.usebru = true;
    m.Cfg.selectedcom = socat.ReaderPath();
    m.Start();
    const TReaderSource* reader = m.ReaderNamed("MAGNETIC");
    if (!test::PumpUntil([&] { return reader->PanelOk(); })) {
        state.SkipWithError("lettore non attivo");
        return false;
    }
    test::PumpFor(std::chrono::milliseconds(100)); // the reader's first restore message
    return true;
}

} // namespace varlisk::bench
