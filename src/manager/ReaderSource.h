#pragma once

// The readers are a list of sources the manager loops over: it starts and
// stops them with itself, polls the polled ones in list order, and builds
// /STATUS from them; the window builds its status panels from them the same
// way. A source's position in the list is the device number the manager's
// events carry (0 the magnetic reader, 1 and 2 the chip readers). Whatever
// sets one kind of reader apart (its panel, whether /STATUS lists it while
// off, the chip reader the card watcher follows) is answered by the source
// itself.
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

// The main window's status panel that shows a reader; the value is the
// panel's place in the status bar.
enum class TReaderPanel {
    // The magnetic reader's port or error, else the error of another serial
    // reader (the barcode scanner).
    SerialReaders,
    // The first chip reader that does not work.
    ChipReaders,
};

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
    // Whether /STATUS lists it while not used, as DISABLED: pages and
    // scripts have always been given the built-in readers, and a further
    // reader shows only while used so that the text they parse stays as it
    // was until they choose one.
    virtual bool AlwaysListed() const { return false; }
    // The status panel that shows it, its judgement (may be stricter than
    // StatusOk) and its text.
    virtual TReaderPanel Panel() const { return TReaderPanel::SerialReaders; }
    virtual bool PanelOk() const { return StatusOk(); }
    virtual std::string PanelText() const { return {}; }
    // Whether it holds its panel: the panel shows its text while it works
    // too (the magnetic reader's port), and the panel's other readers show
    // their error only while it has none.
    virtual bool HoldsPanel() const { return false; }
    // What the tray icon's hint says while it does not work.
    virtual std::string TrayHint() const { return PanelText(); }
    // The PC/SC reader whose changes should wake the poll at once; empty
    // for none.
    virtual std::string WatchedChipReader() const { return {}; }
    // One poll on the manager's tick, for polled sources: 1 a record was
    // delivered, -1 the card already read is still there, 0 nothing. Any
    // answer but 0 ends the round.
    virtual int Poll() { return 0; }
};

} // namespace varlisk
