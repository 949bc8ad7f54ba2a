#pragma once

// The barcode scanner as the manager sees it: a serial port whose scanned
// lines arrive in the main thread, already cut (see TBarcodeFramer).

#include "barcode/BarcodeLine.h"

#include <functional>
#include <string>

namespace varlisk {

class IBarcodeScanner {
public:
    struct Events {
        std::function<void(const TBarcodeFramer::Line& line)> OnLine;
        // The port failed or went away (Italian message naming it); the
        // scanner keeps trying to open it again.
        std::function<void(const std::string& message)> OnError;
        // The port is open again after an error.
        std::function<void()> OnRestore;
    };
    virtual ~IBarcodeScanner() = default;
    virtual void SetEvents(Events events) = 0;
    // Empty: the port found on the computer, chosen at every opening (a
    // scanner plugged in later is found), never the avoided one.
    virtual void SetPort(const std::string& port) = 0;
    // The magnetic reader's port, which an automatic choice must not take.
    virtual void AvoidPort(const std::string& port) = 0;
    // The port open or being opened, for the user to see.
    virtual std::string PortInUse() const = 0;
    // true opens the port; throws with the reason when it cannot be opened,
    // staying active and retrying.
    virtual void SetActive(bool active) = 0;
    virtual bool Active() const = 0;
    // Active with its port open.
    virtual bool Ok() const = 0;
};

} // namespace varlisk
