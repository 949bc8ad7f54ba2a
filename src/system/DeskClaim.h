#pragma once

// One program per PC reads the cards: the chip readers, the COM ports and
// the HTTP port are the desk's, not a user's. On Windows several sessions
// (fast user switching, remote desktop) can each start a program; the
// machine-wide claim lets the later one step aside, saying so, instead of
// contending with the first for every device. On Linux every program reads
// through pcscd and its own user's ports, and nothing is claimed.

#include <string>

namespace varlisk {

class TDeskClaim {
public:
    TDeskClaim() = default;
    ~TDeskClaim();
    TDeskClaim(const TDeskClaim&) = delete;
    TDeskClaim& operator=(const TDeskClaim&) = delete;

    // False when a program of another session (or another varlisk3-cli
    // serve) already holds this PC's devices. Held until destruction.
    bool Claim();

private:
    void* fHandle = nullptr;
};

// What the later program says before it ends (UTF-8).
std::string DeskTakenText();

} // namespace varlisk
