#pragma once

// The built-in magnetic reader as tests and benchmarks look at it, reached
// through the manager's readers list by its /STATUS name.

#include "manager/MagneticSource.h"
#include "manager/Manager.h"

namespace varlisk::test {

// Its state as its status panel judges it; true while the settings do not
// use it.
inline bool MagneticReaderStateOk(const TTSManager& m) {
    const TReaderSource* reader = m.ReaderNamed("MAGNETIC");
    return !reader->Used(m.Cfg) || reader->PanelOk();
}

// Its serial device.
inline IBadgeReader* MagneticDevice(const TTSManager& m) {
    return static_cast<const TMagneticSource*>(m.ReaderNamed("MAGNETIC"))->Reader();
}

} // namespace varlisk::test
