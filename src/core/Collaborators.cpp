#include "core/Collaborators.h"

#include "badge/BRU53.h"
#include "badge/SerialDiscovery.h"

#include <QCoreApplication>

namespace varlisk {

TCollaborators MakeDefaultCollaborators() {
    TCollaborators c;
    c.badgeReader = [] { return std::make_unique<TBRU53BadgeReader>(); };
    c.serialDiscovery = std::make_shared<TSysfsSerialDiscovery>();
    return c;
}

} // namespace varlisk
