#include "manager/Manager.h"

#include "barcode/BarcodeRecord.h"
#include "card/CardRecord.h"
#include "card/FiscalCode.h"
#include "card/Normalize.h"
#include "manager/Backup.h"
#include "manager/ConfigFiles.h"
#include "manager/OutputText.h"
#include "system/Clock.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "system/QueuedCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <thread>

namespace varlisk {

namespace {
const char* const kFocusRefused =
    "L'invio in emulazione tastiera non viene eseguito se \xE8 in primo piano il programma Varlisk3";

std::string ReaderLabel(int slot) {
    return slot == 0 ? "SMARTCARD#1" : "SMARTCARD#2";
}

// What the clerk reads when the configured reader cannot be used: the cause
// and what to do about it (Windows-1252). openCode: the PC/SC result of the
// poll's opening, 0 when it opened.
std::string MissingReaderAdvice(uint32_t openCode, const std::vector<std::string>& present,
                                const std::string& selected) {
    constexpr uint32_t kNoService = 0x8010001D;
    constexpr uint32_t kNoReaders = 0x8010002E;
    if (openCode == kNoService)
        return "il servizio delle smart card (pcscd) non \xE8 attivo. Avviarlo con: sudo systemctl enable --now "
               "pcscd.socket";
    if (openCode == kNoReaders || present.empty())
        return "nessun lettore di smart card collegato. Collegare il lettore al computer";
    if (selected.empty())
        return "nessun lettore scelto. Sceglierlo nella pagina Opzioni";
    return "il lettore \"" + selected + "\" non \xE8 collegato. Collegarlo o sceglierne un altro nella pagina Opzioni";
}

// Closes the reader however the poll ends; Close never throws.
struct CloseOnExit {
    ISmartCardReader* reader;
    ~CloseOnExit() { reader->Close(); }
};

void WaitProcessingEvents(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        const int left = ms - static_cast<int>(timer.elapsed());
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, std::max(1, left));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
    }
}
} // namespace

TTSManager::TTSManager(TCollaborators collaborators)
    : fCollab(std::move(collaborators)), fWakeTarget(std::make_unique<QObject>()) {
    fTick = [] { return static_cast<uint64_t>(TickCountMs()); };
    if (fCollab.badgeReader)
        fBadge = fCollab.badgeReader();
    if (fCollab.barcodeScanner)
        fScanner = fCollab.barcodeScanner();
    if (fCollab.httpServer)
        fHttp = fCollab.httpServer();
    if (fHttp)
        fHttp->SetOnCommandClear([this] { ClearCardData(); });
    if (fCollab.outputs && QCoreApplication::instance()) {
        fResultReceiver = std::make_unique<QObject>();
        QObject* receiver = fResultReceiver.get();
        fCollab.outputs->SetResultHandler([this, receiver](const TOutputResult& result) {
            QueueCall(receiver, [this, result] {
                if (OnOutputResult)
                    OnOutputResult(*this, result);
            });
        });
    }
}

TTSManager::~TTSManager() {
    // No worker reports after this; results already posted die with the receiver.
    if (fResultReceiver) {
        fCollab.outputs->SetResultHandler(nullptr);
        fResultReceiver.reset();
    }
    Stop();
    StopWatcher();
    fBadge.reset();
    fScanner.reset();
    if (fHttp) {
        fHttp->Stop();
        fHttp->SetOnCommandClear(nullptr);
        fHttp.reset();
    }
}

std::string TTSManager::DataPath() const {
    if (!fDataPath.empty())
        return fDataPath;
    if (auto* os = OSInterface())
        return os->GetDataPath();
    return DefaultDataPath();
}

void TTSManager::HandleException(const std::exception& e) {
    if (OnException)
        OnException(e);
    else
        TSLog(std::string("ERROR: ") + e.what());
}

void TTSManager::Beep() {
    if (fCollab.beep)
        fCollab.beep();
}

// ---- lifecycle ----

void TTSManager::Start() {
    cnsreaderok = {true, true};
    fWasBruTimeout = false;
    fSospeso = false;

    if (Cfg.usebru)
        StartBru();
    else
        StopBru();
    if (Cfg.usebarcode)
        StartBarcode();
    else
        StopBarcode();

    if (Cfg.usesmartcard) {
        CreateChipReader();
        if (!Cfg.selectedreaderNFC.empty())
            CreateNFCReader();
        else
            FreeNFCReader();
    } else {
        FreeChipReader();
        FreeNFCReader();
    }
    fOpenErrors = {};
    fPollErrors = {};
    StartWatcher();

    RefreshHttpSnapshot();
    if (!fHttp)
        return;
    if (Cfg.httpServer) {
        if (fHttp->Running() && (fHttp->Port() != Cfg.httpport))
            fHttp->Stop();
        fHttp->SetPort(Cfg.httpport);
        fHttp->SetListenAll(Cfg.httpallinterfaces);
        fHttp->SetAllowedOrigins(Cfg.httporigins);
        if (fHttp->DataCard().empty())
            MakeHttpData(nullptr);
        UpdateStatusReaders();
        if (!fHttp->Running())
            fHttp->Start(); // a port that cannot be opened reaches the caller with its message
    } else {
        fHttp->Stop();
    }
}

void TTSManager::Stop() {
    StopWatcher();
    try {
        StopBru();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    StopBarcode();
    try {
        FreeChipReader();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    try {
        FreeNFCReader();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void TTSManager::Suspend() {
    fSospeso = true;
    StopBru();
    StopBarcode();
}

void TTSManager::StartBru() {
    try {
        StopBru();
        if (!fBadge)
            return;
        IBadgeReader::Events ev;
        ev.OnReadedBadge = [this](const std::string& t) { BruReadedBadge(t); };
        ev.OnError = [this](uint8_t c, uint8_t code, const std::string& msg) { BruError(c, code, msg); };
        ev.OnFailReadBadge = [this] { BruFailRead(); };
        ev.OnRestore = [this] { BruRestore(); };
        fBadge->SetEvents(std::move(ev));
        fBadge->SetTrack(4);
        // A port that exists as a character device (a pty, an adapter the
        // lister does not know) is kept even when discovery does not list it.
        auto discovery = fCollab.serialDiscovery;
        if (discovery && (Cfg.selectedcom.empty() || !discovery->IsPortPresent(Cfg.selectedcom)))
            Cfg.selectedcom = discovery->GetPreferredSerialPort();
        fBadge->SetCOM(Cfg.selectedcom);
        fBadge->SetActive(true);
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void TTSManager::StopBru() {
    if (fBadge)
        fBadge->SetActive(false);
}

void TTSManager::StartBarcode() {
    fScannerInError = false;
    if (!fScanner)
        return;
    try {
        IBarcodeScanner::Events ev;
        ev.OnLine = [this](const TBarcodeFramer::Line& line) { BarcodeScanned(line); };
        ev.OnError = [this](const std::string& message) {
            fScannerInError = true;
            DoDispoError(3, message);
            UpdateStatusReaders();
        };
        ev.OnRestore = [this] {
            fScannerInError = false;
            UpdateStatusReaders();
        };
        fScanner->SetEvents(std::move(ev));
        // A port that is not there falls back to the automatic choice, as the
        // magnetic reader's does; that choice leaves the magnetic reader its port.
        auto discovery = fCollab.serialDiscovery;
        std::string port = Cfg.barcodeport;
        if (discovery && !port.empty() && !discovery->IsPortPresent(port))
            port.clear();
        fScanner->AvoidPort(Cfg.usebru && fBadge ? fBadge->PortInUse() : std::string());
        fScanner->SetPort(port);
        fScanner->SetActive(true);
    } catch (const std::exception& e) {
        fScannerInError = true;
        HandleException(e);
    }
}

void TTSManager::StopBarcode() {
    fPendingScans.clear();
    if (fScanner)
        fScanner->SetActive(false);
}

void TTSManager::CreateChipReader() {
    FreeChipReader();
    if (!fCollab.smartCardReaders)
        return;
    CNSReader[0] = fCollab.smartCardReaders(1);
    if (CNSReader[0])
        CNSReader[0]->SetSelectedReader(Cfg.selectedreader);
}

void TTSManager::CreateNFCReader() {
    FreeNFCReader();
    if (!fCollab.smartCardReaders)
        return;
    CNSReader[1] = fCollab.smartCardReaders(2);
    if (CNSReader[1])
        CNSReader[1]->SetSelectedReader(Cfg.selectedreaderNFC);
}

void TTSManager::StartWatcher() {
    StopWatcher();
    if (!Cfg.usesmartcard || !fWatcherEnabled || !fCollab.cardWatcher)
        return;
    std::vector<std::string> readers;
    for (const auto& reader : CNSReader)
        if (reader && !reader->SelectedReader().empty())
            readers.push_back(reader->SelectedReader());
    fWatcher = fCollab.cardWatcher();
    if (!fWatcher)
        return;
    // Called in the watcher's thread: post one poll to the main thread, not
    // one per report while a poll is already on its way.
    QObject* target = fWakeTarget.get();
    auto pending = fWakePending;
    fWatcher->Start(readers, [this, target, pending] {
        if (pending->exchange(true))
            return;
        QueueCall(target, [this, pending] {
            pending->store(false);
            WakePoll();
        });
    });
}

void TTSManager::StopWatcher() {
    if (!fWatcher)
        return;
    fWatcher->Stop();
    fWatcher.reset();
    fWakePending->store(false);
}

void TTSManager::WakePoll() {
    try {
        TimerCns();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

bool TTSManager::MagneticReaderStateOk() const {
    if (!Cfg.usebru)
        return true;
    return fBadge && fBadge->Status() == TStatiDispo::sdAttivo;
}

bool TTSManager::BarcodeScannerStateOk() const {
    return !Cfg.usebarcode || (fScanner && fScanner->Ok());
}

bool TTSManager::BadgeReaderActive() const {
    return fBadge && fBadge->Active() && fBadge->Status() != TStatiDispo::sdTimeout;
}

// ---- smart-card poll ----

bool TTSManager::TooSoonSinceLastRead() const {
    if (!Cfg.usetimerinterread || LastTimeRead == 0)
        return false;
    // Unsigned difference: a tick count that went backwards counts as a wrap.
    const uint64_t elapsed = fTick() - LastTimeRead;
    return elapsed <= Cfg.timeinterread;
}

void TTSManager::TimerCns() {
    if (fSospeso || inTimerCns || fDispatching)
        return;
    inTimerCns = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inTimerCns};

    if (!Cfg.usesmartcard)
        return;
    const int r = PollCardReader(0);
    if (r == 1) {
        fReadingDevice = 1;
        BuildCNSCardData(CNSReader[0].get());
    } else if (r == 0) {
        if (PollCardReader(1) == 1) {
            fReadingDevice = 2;
            BuildCNSCardData(CNSReader[1].get());
        }
    }
    DeliverPendingSwipes();
}

int TTSManager::PollCardReader(int slot) {
    if (TooSoonSinceLastRead())
        return 0;
    ISmartCardReader* reader = CNSReader[static_cast<size_t>(slot)].get();
    if (!reader)
        return 0;
    CloseOnExit closer{reader};
    if (slot == 1 && reader->SelectedReader().empty())
        return 0;
    uint32_t openCode = 0;
    try {
        reader->Open();
        fOpenErrors[static_cast<size_t>(slot)].Clear();
    } catch (const std::exception& e) {
        const auto* pcsc = dynamic_cast<const ESmartCardException*>(&e);
        openCode = pcsc && pcsc->PcscCode() ? pcsc->PcscCode() : 0xFFFFFFFF;
        LogRepeated(fOpenErrors[static_cast<size_t>(slot)], std::string("SmartCard: ") + e.what());
    }
    const std::string label = ReaderLabel(slot);
    std::string& lastSerial = lastCnsSerial[static_cast<size_t>(slot)];
    bool cardStage = false;
    try {
        const auto list = reader->ReaderList();
        if (std::find(list.begin(), list.end(), reader->SelectedReader()) == list.end()) {
            SetDispoState(slot + 1, false,
                          "ERRORE lettore " + label + ": " +
                              MissingReaderAdvice(openCode, list, reader->SelectedReader()));
            return 0;
        }
        SetDispoState(slot + 1, true, "");
        const std::string previousAtr = reader->ATR();
        if (!reader->ReadATR() || reader->ATR() == previousAtr) {
            fPollErrors[static_cast<size_t>(slot)].Clear();
            lastSerial.clear();
            return 0;
        }
        fPollErrors[static_cast<size_t>(slot)].Clear();
        cardStage = true;
        // False: no connection could be made (the card went as it came).
        bool connected = true;
        try {
            connected = reader->ReadCNSSerial(false);
        } catch (const ECardGoneException&) {
            CardGone(slot, reader);
            return 0;
        } catch (const ESmartCardException& e) {
            // Some cards answer the serial file with this code and still read fine.
            constexpr uint32_t kToleratedSerialCode = 0x0000001F;
            if (e.PcscCode() != kToleratedSerialCode) {
                if (Cfg.advchiplog)
                    TSLog(label + " ATR: " + reader->ATR());
                throw;
            }
        } catch (const std::exception&) {
            if (Cfg.advchiplog)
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
            if (Cfg.advchiplog)
                TSLog(label + " ATR: " + reader->ATR() + " NO SERIAL");
            return 0;
        }
        if (Cfg.advchiplog)
            TSLog(label + " ATR: " + reader->ATR() + " SERIAL: " + serial);
        if (reader->ReadCNSData())
            return 1;
        if (reader->ReadInterrupted())
            CardGone(slot, reader);
        return 0;
    } catch (const std::exception& e) {
        const std::string line = label + " ERROR: " + e.what();
        // A card's failure is its own, once per insertion; a failure before
        // any card is touched comes back every poll.
        if (cardStage)
            TSLog(line);
        else
            LogRepeated(fPollErrors[static_cast<size_t>(slot)], line);
        lastSerial.clear();
        return 0;
    }
}

void TTSManager::CardGone(int slot, ISmartCardReader* reader) {
    TSLog(ReaderLabel(slot) + ": carta rimossa durante la lettura, nessun dato inviato");
    lastCnsSerial[static_cast<size_t>(slot)].clear();
    reader->ForgetCard();
}

void TTSManager::LogRepeated(TRepeatedLog& log, const std::string& text) {
    if (const auto line = log.Note(text, fTick()))
        TSLog(*line);
}

void TTSManager::SetDispoState(int dispo, bool isok, const std::string& statedesc) {
    bool& slot = cnsreaderok[static_cast<size_t>(dispo - 1)];
    if (slot == isok)
        return;
    slot = isok;
    if (OnDispoState)
        OnDispoState(*this, dispo, isok, statedesc);
    UpdateStatusReaders();
}

std::string TTSManager::StatusReadersText() const {
    std::string s = "MAGNETIC: ";
    s += !Cfg.usebru ? "DISABLED" : (BadgeReaderActive() ? "OK" : "ERROR");
    s += "\r\nSMARTCARD#1: ";
    s += !Cfg.usesmartcard ? "DISABLED" : (cnsreaderok[0] ? "OK" : "ERROR");
    s += "\r\nSMARTCARD#2: ";
    s += !Cfg.usesmartcard ? "DISABLED" : (cnsreaderok[1] ? "OK" : "ERROR");
    // Pages written for the three lines of before still find them as they were.
    if (Cfg.usebarcode) {
        s += "\r\n";
        s += kBarcodeSourceName;
        s += !fScannerInError && BarcodeScannerStateOk() ? ": OK" : ": ERROR";
    }
    return s;
}

void TTSManager::UpdateStatusReaders() {
    if (fHttp)
        fHttp->SetStatusReaders(StatusReadersText());
}

void TTSManager::LoadSmartCardReaders(std::vector<std::string>& aList) {
    if (!fCollab.smartCardReaders)
        return;
    auto reader = fCollab.smartCardReaders(0);
    if (!reader)
        return;
    try {
        reader->Open();
    } catch (...) {
    }
    aList = reader->ReaderList();
    reader->Close();
}

void TTSManager::BuildCNSCardData(ISmartCardReader* reader) {
    if (!reader)
        return;
    TCardValues record = CardValuesFromChip(reader->DatiPersonali(), reader->DatiEKNkaf(), reader->CNSSerialNumber());
    DispatchCardData(record);
}

// ---- magnetic reader ----

void TTSManager::BruReadedBadge(const std::string& tessera) {
    if (fDispatching) {
        fPendingSwipes.push_back(tessera);
        return;
    }
    ProcessSwipe(tessera);
    DeliverPendingSwipes();
}

void TTSManager::DeliverPendingSwipes() {
    while (!fDispatching && !fPendingSwipes.empty()) {
        const std::string next = std::move(fPendingSwipes.front());
        fPendingSwipes.pop_front();
        ProcessSwipe(next);
    }
    while (!fDispatching && !fPendingScans.empty()) {
        const TBarcodeFramer::Line next = std::move(fPendingScans.front());
        fPendingScans.pop_front();
        ProcessScan(next);
    }
}

void TTSManager::ProcessSwipe(const std::string& tessera) {
    if (TooSoonSinceLastRead())
        return;
    TStripeCard stripe = CardValuesFromStripe(tessera);
    const int result = DecodeFiscalCode(stripe.nameText, stripe.record, true);
    if (result != kDecodeOk) {
        Beep();
        // The code itself stays out: this line reaches the service's journal.
        if (OnSwipeNotDelivered)
            OnSwipeNotDelivered(result == kDecodeNoCode
                                    ? "il codice fiscale non ha 16 caratteri (risultato -1)"
                                    : "il codice fiscale non si pu\xF2 decodificare (risultato -2)");
        return;
    }
    fReadingDevice = 0;
    DispatchCardData(stripe.record);
}

// ---- barcode scanner ----

void TTSManager::BarcodeScanned(const TBarcodeFramer::Line& line) {
    // A scan arriving while a read is typed waits for it, as a swipe does.
    if (fDispatching) {
        fPendingScans.push_back(line);
        return;
    }
    ProcessScan(line);
    DeliverPendingSwipes();
}

void TTSManager::ProcessScan(const TBarcodeFramer::Line& line) {
    if (TooSoonSinceLastRead())
        return;
    TBarcodeRead read = line.overlong ? TBarcodeRead{} : ReadBarcodeLine(line.text);
    if (read.verdict != TBarcodeVerdict::FiscalCode) {
        Beep();
        TSLog(BarcodeRefusalText(read.verdict));
        return;
    }
    fReadingDevice = 3;
    DispatchCardData(read.record);
}

void TTSManager::BruError(uint8_t, uint8_t, const std::string& msg) {
    fWasBruTimeout = true;
    DoDispoError(0, msg);
    UpdateStatusReaders();
}

void TTSManager::BruFailRead() {
    DoDispoError(0, "errore in lettura");
}

void TTSManager::BruRestore() {
    if (!fWasBruTimeout) {
        UpdateStatusReaders();
        return;
    }
    fWasBruTimeout = false;
    if (fBadge) {
        fBadge->SetActive(false);
        fBadge->SetActive(true);
    }
    UpdateStatusReaders();
}

void TTSManager::DoDispoError(int dispo, const std::string& errdesc) {
    if (OnDispoError)
        OnDispoError(*this, dispo, errdesc);
}

// ---- delivery ----

std::string TTSManager::ReadingDeviceName() const {
    if (fReadingDevice == 3)
        return kBarcodeSourceName;
    return fReadingDevice == 0 ? std::string("MAGNETIC") : ReaderLabel(fReadingDevice - 1);
}

void TTSManager::DispatchCardData(TCardValues& record) {
    fDispatching = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{fDispatching};
    DeliverCardData(record);
}

void TTSManager::DeliverCardData(TCardValues& record) {
    if (Cfg.soundlettura) {
        Beep();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Beep();
    }
    LastTimeRead = fTick();
    if (LastTimeRead == 0)
        LastTimeRead = 1;
    StampReadTime(record);

    auto outputs = fCollab.outputs;
    if (Cfg.sendudp) {
        try {
            const auto d = SendToUDP(Cfg, fTemplates.stringtoudp, record);
            if (d.send && outputs)
                outputs->StartUdpWorker(d.address, d.port, d.text);
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    if (Cfg.sendtcp) {
        try {
            const auto d = SendToTcp(Cfg, fTemplates.stringtotcp, record);
            if (d.send && outputs)
                outputs->StartTcpWorker(d.address, d.port, d.text);
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    if (Cfg.httpServer) {
        try {
            MakeHttpData(&record);
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    if (Cfg.savefile) {
        try {
            const auto d = SendToFile(Cfg, fTemplates.stringtofile, record);
            if (d.write && outputs)
                outputs->StartFileWorker(d.path, d.text, d.append);
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    if (OnCardReaded)
        OnCardReaded(*this, record);
    if (Cfg.sendemutas) {
        auto* os = OSInterface();
        if (os && os->AmIFocused())
            os->MyShowMessage(kFocusRefused);
        else
            SendToKeyb(record);
    }
}

void TTSManager::SendToKeyb(const TCardValues& record) {
    auto keyboard = fCollab.keyboard;
    if (!keyboard)
        return;
    const auto steps = varlisk::SendToKeyb(Cfg, fTemplates.stringtokeyb, record, keyboard->IsCapsLockOn());
    for (const auto& step : steps) {
        if (step.kind == TKeyboardStep::Kind::Pause)
            WaitProcessingEvents(step.pauseMs);
        else
            keyboard->SendKeyString(step.text, true, Cfg.pausechar);
    }
}

void TTSManager::MakeHttpData(const TCardValues* record) {
    if (!fHttp)
        return;
    fHttp->SetDataCard(varlisk::MakeHttpData(Cfg, fTemplates.stringtohttp, record));
}

void TTSManager::ClearCardData() {
    TTSCfg cfg;
    std::string tmpl;
    {
        std::lock_guard lock(fHttpSnapshotLock);
        cfg = fHttpCfg;
        tmpl = fHttpTemplate;
    }
    if (fHttp)
        fHttp->SetDataCard(varlisk::MakeHttpData(cfg, tmpl, nullptr));
}

void TTSManager::RefreshHttpSnapshot() {
    std::lock_guard lock(fHttpSnapshotLock);
    fHttpCfg = Cfg;
    fHttpTemplate = fTemplates.stringtohttp;
}

std::string TTSManager::KBTSValue(const TCardValues& record, const std::string& key) const {
    return varlisk::KBTSValue(record, key, Cfg.klowercase);
}

bool TTSManager::WaitForWorkers(int timeoutMs) {
    return fCollab.outputs ? fCollab.outputs->WaitForWorkers(timeoutMs) : true;
}

// ---- settings ----

bool TTSManager::LoadConfig() {
    const bool found = varlisk::LoadConfig(Cfg, DataPath());
    if (fCollab.keyboard)
        fCollab.keyboard->SetPauseMs(Cfg.pausesec);
    RefreshHttpSnapshot();
    return found;
}

void TTSManager::SaveConfig() {
    varlisk::SaveConfig(Cfg, DataPath());
}
void TTSManager::LoadProfiles() {
    varlisk::LoadProfiles(DataPath(), profiles);
}
void TTSManager::SaveProfiles() {
    varlisk::SaveProfiles(DataPath(), profiles);
}

void TTSManager::LoadProfilo(const std::string& pfname, TLines& data) {
    varlisk::LoadProfilo(DataPath(), pfname, data);
    getStringToKeyb(data);
}

void TTSManager::SaveProfile(const std::string& pfname, int ashortcut, const TLines& data) {
    varlisk::SaveProfile(DataPath(), profiles, pfname, ashortcut, data);
}

void TTSManager::SaveProfileData(const std::string& pfname, const TLines& data) {
    varlisk::SaveProfileData(DataPath(), pfname, data);
}

void TTSManager::DeleteProfileData(const std::string& pfname) {
    varlisk::DeleteProfileData(DataPath(), pfname);
}

void TTSManager::RenameProfileData(const std::string& oldname, const std::string& newname) {
    varlisk::RenameProfileData(DataPath(), oldname, newname);
}

void TTSManager::BackupConfig(const std::string& aFilename) {
    varlisk::BackupConfig(DataPath(), profiles, aFilename);
}

std::vector<std::string> TTSManager::RestoreConfig(const std::string& aFileName) {
    return varlisk::RestoreConfig(DataPath(), aFileName);
}

void TTSManager::getStringToKeyb(const TLines& lines) {
    fTemplates.getStringToKeyb(lines);
}
void TTSManager::getStringToTcp(const TLines& lines) {
    fTemplates.getStringToTcp(lines);
}
void TTSManager::getStringToUDP(const TLines& lines) {
    fTemplates.getStringToUDP(lines);
}
void TTSManager::getStringToFile(const TLines& lines) {
    fTemplates.getStringToFile(lines);
}

void TTSManager::getStringToHttp(const TLines& lines) {
    fTemplates.getStringToHttp(lines);
    RefreshHttpSnapshot();
}

} // namespace varlisk
