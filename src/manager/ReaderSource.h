#pragma once

// The readers are a list of sources the manager loops over: it starts and
// stops them with itself, polls the polled ones in list order, and builds
// /STATUS and the status panels from them. A source's position in the list
// is the device number the manager's events carry (0 the magnetic reader,
// 1 and 2 the chip readers).
//
// A new kind of reader is a class of this interface in a folder of its own
// and one row that adds its factory to TCollaborators::moreReaders
// (core/Collaborators.cpp); the manager appends it after the built-in ones.

#include "manager/Config.h"

#include <functional>
#include <string>

namespace varlisk {

class TCardValues;
class TReaderSource;

// What a source reaches in the manager; every call comes in the main thread.
struct TReaderHost {
    // A fiscal code and name as a stripe or a scanner gives them
    // ("CODE NAME\r..."): decoded, refused with a beep, or delivered.
    std::function<void(TReaderSource& source, const std::string& text)> swipe;
    // A complete record (a chip card's): delivered as it is.
    std::function<void(TReaderSource& source, TCardValues& record)> record;
    // An error for the user, in Italian (Windows-1252).
    std::function<void(TReaderSource& source, const std::string& text)> error;
    // The source's device turned usable or not, with what the user should
    // read about it ("ERRORE lettore ...: cause and remedy").
    std::function<void(TReaderSource& source, bool ok, const std::string& text)> state;
    // The source's state changed in some other way: /STATUS is built again.
    std::function<void(TReaderSource& source)> changed;
};

class TReaderSource {
public:
    using Host = TReaderHost;

    virtual ~TReaderSource() = default;

    // How logs, /STATUS and the delivered reads name it: "MAGNETIC", "SMARTCARD#1".
    virtual std::string Name() const = 0;
    // Whether the settings use it; one not used shows DISABLED.
    virtual bool Used(const TTSCfg& cfg) const = 0;
    // Opens it as the settings say; the manager calls it on every Start,
    // used or not, so a source no longer used can let its device go. Throws
    // with a message for the user when its device cannot be opened, staying
    // ready to retry.
    virtual void Start(TTSCfg& cfg) = 0;
    // Never throws.
    virtual void Stop() = 0;
    // Suspension: a source that reads on its own stops; polled ones are
    // simply not polled.
    virtual void Suspend() {}
    // "OK" on /STATUS (while used).
    virtual bool StatusOk() const = 0;
    // The status panel's judgement (may be stricter than StatusOk) and its text.
    virtual bool PanelOk() const { return StatusOk(); }
    virtual std::string PanelText() const { return {}; }
    // One poll on the manager's tick, for polled sources: 1 a record was
    // delivered, -1 the card already read is still there, 0 nothing. Any
    // answer but 0 ends the round.
    virtual int Poll() { return 0; }
};

} // namespace varlisk
