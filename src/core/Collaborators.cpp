#include "core/Collaborators.h"

#include "badge/BRU53.h"
#include "badge/SerialDiscovery.h"
#include "barcode/BarcodeSource.h"
#include "outputs/HttpServer.h"
#include "outputs/OutputWorkers.h"
#include "smartcard/CNSReader.h"
#include "smartcard/CardWatcher.h"
#include "system/Descriptors.h"

namespace varlisk {

TCollaborators MakeDefaultCollaborators() {
    // The real server and outputs open descriptors for every connection and
    // delivery: what the system allows, not the historical 1,024.
    RaiseDescriptorLimit();
    TCollaborators c;
    c.smartCardReaders = [](int number) { return std::make_unique<TCNSReader>(number); };
    c.cardWatcher = [] { return std::make_unique<TCardWatcher>(); };
    c.badgeReader = [] { return std::make_unique<TBRU53BadgeReader>(); };
    c.moreReaders.push_back([](const TReaderHost& host) { return std::make_unique<TBarcodeSource>(host); });
    c.serialDiscovery = std::make_shared<TSysfsSerialDiscovery>();
    c.httpServer = [] { return std::make_unique<TdmTSHttpServer>(); };
    c.outputs = std::make_shared<TOutputWorkers>();
    return c;
}

} // namespace varlisk
