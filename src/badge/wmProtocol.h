#pragma once

// Messages a badge reader's hidden window understands (WParam / LParam as
// noted). Numbers are kept from the original program so logs stay comparable.

#include "badge/WComp.h"

namespace varlisk {

constexpr uint32_t WM_BADGEREAD = WM_USER + 200;     // protocol ID / 2 read, 3 read failed, 4 bad checksum
constexpr uint32_t WM_BADGESTATUS = WM_USER + 201;   // - / new status
constexpr uint32_t WM_BADGECOMERROR = WM_USER + 202; // communication error
constexpr uint32_t WM_BADGETIMEOUT = WM_USER + 203;
constexpr uint32_t WM_BADGERESTORE = WM_USER + 205;
constexpr uint32_t WM_BADGEBADINSERT = WM_USER + 206;
constexpr uint32_t WM_BADGEERROR = WM_USER + 207;  // command / error code
constexpr uint32_t WM_BADGEWRITED = WM_USER + 209; // command

constexpr int kBadgeReadOk = 2;
constexpr int kBadgeReadFailed = 3;
constexpr int kBadgeReadBadCRC = 4;

} // namespace varlisk
