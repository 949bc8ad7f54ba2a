#pragma once

// The magnetic reader as an entry of the readers list: opens it on the
// configured port (or the preferred one when that is gone), passes its swipes
// and errors on, and restarts it when it comes back after an error.

#include "manager/Contracts.h"
#include "manager/ReaderSource.h"

#include <memory>

namespace varlisk {

class TMagneticSource : public TReaderSource {
public:
    TMagneticSource(std::unique_ptr<IBadgeReader> reader, std::shared_ptr<ISerialDiscovery> discovery, Host host);
    ~TMagneticSource() override;

    std::string Name() const override { return "MAGNETIC"; }
    bool Used(const TTSCfg& cfg) const override { return cfg.usebru; }
    void Start(TTSCfg& cfg) override;
    void Stop() override;
    void Suspend() override { Stop(); }
    bool StatusOk() const override;
    bool AlwaysListed() const override { return true; }
    bool PanelOk() const override;
    std::string PanelText() const override;
    bool HoldsPanel() const override { return true; }
    std::string TrayHint() const override { return "Errore lettore banda magnetica"; }

    IBadgeReader* Reader() const { return fReader.get(); }
    // The reader's events (public so tests and the command-line tool can
    // inject them).
    void Swiped(const std::string& tessera);
    void Error(const std::string& msg);
    void FailedRead();
    void Restored();

private:
    std::unique_ptr<IBadgeReader> fReader;
    std::shared_ptr<ISerialDiscovery> fDiscovery;
    Host fHost;
    bool fWasTimeout = false;
};

} // namespace varlisk
