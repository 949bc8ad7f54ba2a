#include "manager/ChipSource.h"

#include "card/CardRecord.h"
#include "system/Log.h"

#include <algorithm>
#include <string_view>

namespace varlisk {

namespace {
// What the clerk reads when the configured reader cannot be used: the cause
// and what to do about it (Windows-1252). openCode: the PC/SC result of the
// poll's opening, 0 when it opened.
std::string MissingReaderAdvice(uint32_t openCode, const std::vector<std::string>& present,
                                const std::string& selected) {
    constexpr uint32_t kNoService = 0x8010001D;
    constexpr uint32_t kNoReaders = 0x8010002E;
    if (openCode == kNoService)
#ifdef _WIN32
        return "il Servizio Smart Card di Windows non \xE8 attivo: si avvia da solo quando si collega un lettore. "
               "Collegare il lettore; se \xE8 collegato, controllarlo in Gestione dispositivi";
#else
        return "il servizio delle smart card (pcscd) non \xE8 attivo. Avviarlo con: sudo systemctl enable --now "
               "pcscd.socket";
#endif
    if (openCode == kNoReaders || present.empty())
        return "nessun lettore di smart card collegato. Collegare il lettore al computer";
    if (selected.empty())
        return "nessun lettore scelto. Sceglierlo nella pagina Opzioni";
    return "il lettore \"" + selected + "\" non \xE8 collegato. Collegarlo o sceglierne un altro nella pagina Opzioni";
}

// A PC/SC failure's text as the log page shows it: the code keeps its
// place, the English word in front of it becomes Italian.
std::string LoggedFailure(const std::string& what) {
    constexpr std::string_view kEnglish = "Error: ";
    return what.rfind(kEnglish, 0) == 0 ? "errore " + what.substr(kEnglish.size()) : what;
}

// Closes the reader however the poll ends; Close never throws.
struct CloseOnExit {
    ISmartCardReader* reader;
    ~CloseOnExit() { reader->Close(); }
};

} // namespace

TChipSource::TChipSource(int number, SmartCardReaderFactory factory, Host host, std::function<bool()> tooSoon,
                         std::function<uint64_t()> tick)
    : fNumber(number), fFactory(std::move(factory)), fHost(std::move(host)), fTooSoon(std::move(tooSoon)),
      fTick(std::move(tick)) {}

void TChipSource::Start(TTSCfg& cfg) {
    fCfg = &cfg;
    fOk = true;
    fStateText.clear();
    fReader.reset();
    fOpenErrors = {};
    fPollErrors = {};
    // The contactless reader is used only when one is chosen.
    const std::string& selected = fNumber == 1 ? cfg.selectedreader : cfg.selectedreaderNFC;
    if (!cfg.usesmartcard || !fFactory || (fNumber != 1 && selected.empty()))
        return;
    fReader = fFactory(fNumber);
    if (fReader)
        fReader->SetSelectedReader(selected);
}

int TChipSource::Poll() {
    const int r = PollOnce();
    if (r == 1 && fHost.record) {
        TCardValues record =
            CardValuesFromChip(fReader->DatiPersonali(), fReader->DatiEKNkaf(), fReader->CNSSerialNumber());
        fHost.record(*this, record);
    }
    return r;
}

int TChipSource::PollOnce() {
    if (fTooSoon && fTooSoon())
        return 0;
    ISmartCardReader* reader = fReader.get();
    if (!reader)
        return 0;
    CloseOnExit closer{reader};
    // Without a choice the chip reader says so; the contactless one is optional.
    if (fNumber != 1 && reader->SelectedReader().empty())
        return 0;
    uint32_t openCode = 0;
    try {
        reader->Open();
        fOpenErrors.Clear();
    } catch (const std::exception& e) {
        const auto* pcsc = dynamic_cast<const ESmartCardException*>(&e);
        openCode = pcsc && pcsc->PcscCode() ? pcsc->PcscCode() : 0xFFFFFFFF;
        LogRepeated(fOpenErrors, "SmartCard: " + LoggedFailure(e.what()));
    }
    const std::string label = Name();
    std::string& lastSerial = fLastSerial;
    bool cardStage = false;
    try {
        const auto list = reader->ReaderList();
        if (std::find(list.begin(), list.end(), reader->SelectedReader()) == list.end()) {
            SetState(false,
                     "ERRORE lettore " + label + ": " + MissingReaderAdvice(openCode, list, reader->SelectedReader()));
            return 0;
        }
        SetState(true, "");
        const std::string previousAtr = reader->ATR();
        if (!reader->ReadATR() || reader->ATR() == previousAtr) {
            fPollErrors.Clear();
            lastSerial.clear();
            return 0;
        }
        fPollErrors.Clear();
        cardStage = true;
        // False: no connection could be made (the card went as it came).
        bool connected = true;
        try {
            connected = reader->ReadCNSSerial(false);
        } catch (const ECardGoneException&) {
            CardGone();
            return 0;
        } catch (const ESmartCardException& e) {
            // Some cards answer the serial file with this code and still read fine.
            constexpr uint32_t kToleratedSerialCode = 0x0000001F;
            if (e.PcscCode() != kToleratedSerialCode) {
                if (fCfg->advchiplog)
                    TSLog(label + " ATR: " + reader->ATR());
                throw;
            }
        } catch (const std::exception&) {
            if (fCfg->advchiplog)
                TSLog(label + " ATR: " + reader->ATR());
            throw;
        }
        const std::string serial = reader->CNSSerialNumber();
        // Without a serial the card cannot be told apart from the previous
        // one: it is not read, and the user is told once per insertion.
        if (serial.empty() && connected)
            TSLog(label + ": carta senza numero di serie (file 1000/1003 vuoto), non letta");
        if (serial == lastSerial)
            return -1;
        lastSerial = serial;
        if (serial.empty()) {
            if (fCfg->advchiplog)
                TSLog(label + " ATR: " + reader->ATR() + " NO SERIAL");
            return 0;
        }
        if (fCfg->advchiplog)
            TSLog(label + " ATR: " + reader->ATR() + " SERIAL: " + serial);
        if (reader->ReadCNSData())
            return 1;
        if (reader->ReadInterrupted())
            CardGone();
        return 0;
    } catch (const std::exception& e) {
        const std::string line = label + " ERROR: " + LoggedFailure(e.what());
        // A card's failure is its own, once per insertion; a failure before
        // any card is touched comes back every poll.
        if (cardStage)
            TSLog(line);
        else
            LogRepeated(fPollErrors, line);
        lastSerial.clear();
        return 0;
    }
}

void TChipSource::CardGone() {
    TSLog(Name() + ": carta rimossa durante la lettura, nessun dato inviato");
    fLastSerial.clear();
    fReader->ForgetCard();
}

void TChipSource::LogRepeated(TRepeatedLog& log, const std::string& text) {
    if (const auto line = log.Note(text, fTick()))
        TSLog(*line);
}

void TChipSource::SetState(bool ok, const std::string& desc) {
    // A reader still in error whose cause changed (pcscd back, but without
    // the reader) is reported again: the remedy the clerk reads is another.
    if (fOk == ok && (ok || fStateText == desc))
        return;
    fOk = ok;
    fStateText = desc;
    if (fHost.state)
        fHost.state(*this, ok, desc);
}

} // namespace varlisk
