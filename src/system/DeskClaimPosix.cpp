/*
 * Claims nothing and always succeeds, since every program here reads through its own ports.
 */
#include "system/DeskClaim.h"

namespace varlisk {

TDeskClaim::~TDeskClaim() = default;

bool TDeskClaim::Claim() {
    return true;
}

} // namespace varlisk
