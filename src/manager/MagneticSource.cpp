/*
 * Wraps an IBadgeReader as a reader source. Start wires the reader's four events to Swiped, Error,
 * FailedRead and Restored, picks the port and activates the reader; those methods only forward to
 * the Host callbacks that are set. fWasTimeout is set by Error and cleared by Start or by a
 * restart in Restored, and it decides whether a restore reopens the reader.
 */
#include "manager/MagneticSource.h"

namespace varlisk {

TMagneticSource::TMagneticSource(std::unique_ptr<IBadgeReader> reader, std::shared_ptr<ISerialDiscovery> discovery,
                                 Host host)
    : fReader(std::move(reader)), fDiscovery(std::move(discovery)), fHost(std::move(host)) {}

TMagneticSource::~TMagneticSource() {
    Stop();
}

// fWasTimeout is cleared before anything else, so even a start that returns early leaves no error
// pending; the reader stays inactive when usebru is off or there is no reader.
void TMagneticSource::Start(TTSCfg& cfg) {
    fWasTimeout = false;
    Stop();
    if (!cfg.usebru || !fReader)
        return;
    IBadgeReader::Events ev;
    ev.OnReadedBadge = [this](const std::string& t) { Swiped(t); };
    ev.OnError = [this](uint8_t, uint8_t, const std::string& msg) { Error(msg); };
    ev.OnFailReadBadge = [this] { FailedRead(); };
    ev.OnRestore = [this] { Restored(); };
    fReader->SetEvents(std::move(ev));
    fReader->SetTrack(4);
    // A port that exists as a character device (a pty, an adapter the
    // lister does not know) is kept even when discovery does not list it.
    if (fDiscovery && (cfg.selectedcom.empty() || !fDiscovery->IsPortPresent(cfg.selectedcom)))
        cfg.selectedcom = fDiscovery->GetPreferredSerialPort();
    // cfg is written back before use, so the caller's settings keep the port the reader is opened
    // on.
    fReader->SetCOM(cfg.selectedcom);
    fReader->SetActive(true);
}

void TMagneticSource::Stop() {
    if (fReader)
        fReader->SetActive(false);
}

// StatusOk needs an active reader in any status but sdTimeout, while PanelOk needs exactly
// sdAttivo, so a reader can be OK in the status text and still show an error on the panel.
bool TMagneticSource::StatusOk() const {
    return fReader && fReader->Active() && fReader->Status() != TStatiDispo::sdTimeout;
}

bool TMagneticSource::PanelOk() const {
    return fReader && fReader->Status() == TStatiDispo::sdAttivo;
}

std::string TMagneticSource::PanelText() const {
    if (!PanelOk())
        return "ERRORE lettore banda magnetica";
    return "Porta " + fReader->PortInUse();
}

void TMagneticSource::Swiped(const std::string& tessera) {
    if (fHost.swipe)
        fHost.swipe(*this, tessera);
}

// Marks the error so the next Restored restarts the reader, then reports the message and the state
// change, in that order.
void TMagneticSource::Error(const std::string& msg) {
    fWasTimeout = true;
    if (fHost.error)
        fHost.error(*this, msg);
    if (fHost.changed)
        fHost.changed(*this);
}

// A bad swipe is reported but marks nothing and signals no state change: the device itself is not
// at fault.
void TMagneticSource::FailedRead() {
    if (fHost.error)
        fHost.error(*this, "errore in lettura");
}

void TMagneticSource::Restored() {
    // Back after an error: a fresh start, as the reader was left by the error.
    if (fWasTimeout && fReader) {
        fWasTimeout = false;
        // Turning the reader off and on reopens it on the port set by Start.
        fReader->SetActive(false);
        fReader->SetActive(true);
    }
    if (fHost.changed)
        fHost.changed(*this);
}

} // namespace varlisk
