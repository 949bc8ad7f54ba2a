#pragma once

// The BRU-53 / MCR-300 / MCR-500 magnetic stripe reader on a serial port, as
// the manager sees it.

#include "badge/CustomBadgeReader.h"
#include "badge/ProtoBRU5x.h"

#include <memory>

namespace varlisk {

class TBRU53BadgeReader : public TCustomBadgeReader, public IBadgeReader {
public:
    explicit TBRU53BadgeReader(QObject* AOwner = nullptr);
    ~TBRU53BadgeReader() override;

    // Throws when the port cannot be opened, leaving the reader active: it
    // keeps retrying on its timer.
    void SetActive(bool value) override;
    bool GetActive() const override;
    bool Active() const override { return GetActive(); }
    std::string GetReadData() override;
    TStatiDispo Status() const override;
    void SetCOM(const std::string& value) override;
    std::string COM() const override { return fCom; }
    void SetTrack(int32_t value) override;
    int StatoTessera() override { return 1; }
    bool TrackSupported(int trackcode) const override { return trackcode >= 1 && trackcode <= 7; }
    bool CoercitivitySupported(TCoercitivity) const override { return true; }
    bool IsStripe() const override { return true; }
    std::string DispVersion() const override { return {}; }
    void Inizializza() override;

    void SetEvents(Events events) override;

    // Where an empty port name is filled from while the port is missing
    // (sysfs discovery unless replaced).
    void SetPreferredPortSource(TProtBRU5x::PreferredPortSource source);
    // The USB serial ports present now, as they are opened (sysfs and
    // /dev/serial/by-id unless replaced): when the reader's port vanishes and
    // exactly one new one appears, the adapter came back under another name.
    using UsbPortsSource = std::function<std::vector<std::string>()>;
    void SetUsbPortsSource(UsbPortsSource source) { fUsbPorts = std::move(source); }
    // The port the reader has open or is trying to open.
    std::string PortInUse() const override;
    TProtBRU5x* Protocol() const { return ProtB.get(); }

protected:
    void OpenDevice() override;
    void CloseDevice() override;
    void TimerTick() override;
    void DoError(uint8_t command, uint8_t code) override;

private:
    void FollowReplugged();

    std::unique_ptr<TProtBRU5x> ProtB;
    UsbPortsSource fUsbPorts;
    std::vector<std::string> fKnownUsb; // USB ports present while the reader's port was
    bool fKnownValid = false;
    int fFollowTicks = 0;
    bool inTimer = false;
    TProtBRU5x::PreferredPortSource fPreferredPort;
};

} // namespace varlisk
