// Magnetic reader commands: which serial ports this PC has, and one swipe
// read the way the manager reads it.

#include "cli/Cli.h"

#include "badge/BRU53.h"
#include "badge/SerialDiscovery.h"
#include "card/CardRecord.h"
#include "card/FiscalCode.h"
#include "card/PlaceTables.h"
#include "manager/Config.h"
#include "manager/ConfigFiles.h"
#include "system/Clock.h"
#include "system/Cp1252.h"
#include "system/OSInterface.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

namespace varlisk::cli {

namespace {

int Ports(std::vector<std::string> args) {
    if (!Args(std::move(args)).Positionals().empty())
        throw UsageError{"Uso: varlisk3-cli ports"};
    const auto devices = ListSerialDevices();
    if (devices.empty()) {
        PrintError("Nessuna porta seriale trovata");
        return kExitFailed;
    }
    // The stable name first: it is the one to configure.
    for (const auto& d : devices)
        std::printf("%s\t%s (%s)%s%s\n", PortName(d).c_str(), SerialKindName(d.kind).c_str(), d.driver.c_str(),
                    d.product.empty() ? "" : ", ", d.product.c_str());
    std::printf("Preferita: %s\n", GetPreferredSerialPort().c_str());
    return kExitOk;
}

// The port the manager would use: the configured one when present, else the
// preferred one.
std::string DefaultPort() {
    TTSCfg cfg;
    try {
        LoadConfig(cfg, OSInterface()->GetDataPath());
    } catch (const std::exception&) {
        // Unreadable settings: fall back to discovery, as with none.
    }
    TSysfsSerialDiscovery discovery;
    if (!cfg.selectedcom.empty() && discovery.IsPortPresent(cfg.selectedcom))
        return cfg.selectedcom;
    return discovery.GetPreferredSerialPort();
}

int Swipe(std::vector<std::string> args) {
    Args a(std::move(args));
    std::optional<std::string> port = a.Option("--port");
    const std::optional<std::string> waitText = a.Option("--wait");
    if (!a.Positionals().empty())
        throw UsageError{"Uso: varlisk3-cli swipe [--port PORTA] [--wait SECONDI]"};
    int waitSeconds = 60;
    if (waitText) {
        try {
            size_t used = 0;
            waitSeconds = std::stoi(*waitText, &used);
            if (used != waitText->size() || waitSeconds < 0)
                throw std::invalid_argument(*waitText);
        } catch (const std::exception&) {
            throw UsageError{"Valore non valido per --wait: " + *waitText + " (secondi, 0 = senza limite)"};
        }
    }
    if (!port)
        port = DefaultPort();
    if (port->empty()) {
        PrintError("Nessuna porta seriale disponibile: indicarla con --port");
        return kExitFailed;
    }

    LoadShippedPlaceTables();
    TBRU53BadgeReader reader;
    QEventLoop loop;
    int rc = kExitFailed;
    // Two swipes can arrive in one read of the port: the first one decides,
    // and exactly one record is printed.
    bool finished = false;
    auto finish = [&](int code) {
        finished = true;
        rc = code;
        loop.quit();
    };
    IBadgeReader::Events events;
    events.OnReadedBadge = [&](const std::string& tessera) {
        if (finished)
            return;
        TStripeCard card = CardValuesFromStripe(tessera);
        const int result = DecodeFiscalCode(card.nameText, card.record, true);
        if (result != kDecodeOk) {
            PrintError(result == kDecodeNoCode ? "Lettura non consegnata: il codice fiscale non ha 16 caratteri"
                                               : "Lettura non consegnata: il codice fiscale non si puo' decodificare");
            PrintError("Tracce lette: " + Cp1252ToUtf8(tessera));
            finish(kExitFailed);
            return;
        }
        card.record.SetValue("DATAORALETTURA", FormatDateTime(LocalNow()));
        for (const auto& [key, value] : card.record.Entries())
            std::printf("%s=%s\n", Cp1252ToUtf8(key).c_str(), Cp1252ToUtf8(value).c_str());
        finish(kExitOk);
    };
    // Errors of the port are reported; the reader reopens it by itself.
    events.OnError = [](uint8_t, uint8_t, const std::string& msg) {
        PrintError("Errore del lettore: " + Cp1252ToUtf8(msg));
    };
    reader.SetEvents(std::move(events));
    reader.SetTrack(4);
    reader.SetCOM(*port);
    try {
        reader.SetActive(true);
    } catch (const std::exception& e) {
        // The message names the port and says what to do.
        PrintError(Cp1252ToUtf8(e.what()));
        return kExitFailed;
    }
    PrintError("In attesa di una tessera sul lettore magnetico (" + *port + ")...");
    if (waitSeconds > 0) {
        QTimer::singleShot(waitSeconds * 1000, &loop, [&] {
            PrintError("Nessuna tessera letta entro " + std::to_string(waitSeconds) + " secondi");
            finish(kExitFailed);
        });
    }
    loop.exec();
    reader.SetActive(false);
    return rc;
}

} // namespace

VK_CLI_COMMAND(Command{"ports", "ports                     porte seriali utilizzabili e quella preferita", Ports});
VK_CLI_COMMAND(Command{"swipe", "swipe [--port P] [--wait SECONDI]  attende una strisciata sul lettore magnetico",
                       Swipe});

} // namespace varlisk::cli
