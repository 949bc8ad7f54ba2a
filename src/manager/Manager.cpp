/*
 * Runs the card manager. The constructor builds the reader list (magnetic, two chip slots, then
 * the extra kinds) around one host whose callbacks route swipes, read records, errors and state
 * changes back into the manager; Start and Stop drive the readers, the card watcher and the
 * outputs' lifecycle hooks. A read goes through DispatchCardData, which sets fDispatching so that
 * swipes arriving meanwhile wait in fPendingSwipes and are replayed afterwards; DeliverStage then
 * hands the record to each enabled output before and after OnCardReaded. fHttpCfg is a locked copy
 * of Cfg for the HTTP server's thread, and the settings calls forward to the config functions
 * under DataPath.
 */
#include "manager/Manager.h"

#include "card/CardRecord.h"
#include "card/FiscalCode.h"
#include "card/Normalize.h"
#include "manager/Backup.h"
#include "manager/ChipSource.h"
#include "manager/ConfigFiles.h"
#include "manager/MagneticSource.h"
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
#include <string_view>
#include <thread>

namespace varlisk {

namespace {
// Waits ms milliseconds while keeping Qt events flowing whenever an application exists; each step
// sleeps at most 5 ms, so a processEvents that returns early does not spin the loop.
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
    // The default tick source; both TooSoonSinceLastRead and DeliverCardData read it through
    // fTick.
    fTick = [] { return static_cast<uint64_t>(TickCountMs()); };
    TReaderHost host;
    host.swipe = [this](TReaderSource& source, const std::string& text) { OnSwipe(source, text); };
    // fReadingDevice is set before dispatch, so ReadingDeviceName names this source while the
    // record is being delivered.
    host.record = [this](TReaderSource& source, TCardValues& record) {
        fReadingDevice = ReaderIndex(source);
        DispatchCardData(record);
    };
    host.error = [this](TReaderSource& source, const std::string& text) { DoDispoError(ReaderIndex(source), text); };
    host.state = [this](TReaderSource& source, bool ok, const std::string& text) {
        if (OnDispoState)
            OnDispoState(*this, ReaderIndex(source), ok, text);
        UpdateStatusReaders();
    };
    host.changed = [this](TReaderSource&) { UpdateStatusReaders(); };
    // Both lambdas call back into the manager, so a later change of fTick still reaches the chip
    // sources.
    auto tooSoon = [this] { return TooSoonSinceLastRead(); };
    auto tick = [this] { return fTick(); };
    // The readers in list order, a reader's index being the device number of
    // the manager's events: the chip reader is polled before the contactless
    // one, the further kinds come after them.
    fReaders.push_back(std::make_unique<TMagneticSource>(fCollab.badgeReader ? fCollab.badgeReader() : nullptr,
                                                         fCollab.serialDiscovery, host));
    fReaders.push_back(std::make_unique<TChipSource>(1, fCollab.smartCardReaders, host, tooSoon, tick));
    fReaders.push_back(std::make_unique<TChipSource>(2, fCollab.smartCardReaders, host, tooSoon, tick));
    // Indices stay fixed: magnetic 0, chip sources 1 and 2, and the extras from 3 on in
    // moreReaders order; a factory that returns null takes no index.
    for (const auto& make : fCollab.moreReaders)
        if (auto source = make(host))
            fReaders.push_back(std::move(source));
    if (fCollab.httpServer)
        fHttp = fCollab.httpServer();
    // The server's clear command runs ClearCardData in the server's thread.
    if (fHttp)
        fHttp->SetOnCommandClear([this] { ClearCardData(); });
    // fDevices holds raw pointers into fCollab and fHttp, so it is valid only while those stay
    // alive.
    fDevices = TOutputDevices{.workers = fCollab.outputs.get(),
                              .http = fHttp.get(),
                              .keyboard = fCollab.keyboard.get(),
                              .wait = WaitProcessingEvents};
    // Results are posted through QueueCall onto fResultReceiver, so NoteOutputResult and
    // OnOutputResult run where that receiver lives. Without a QCoreApplication no handler is set
    // and an output failure never shows in the status text.
    if (fCollab.outputs && QCoreApplication::instance()) {
        fResultReceiver = std::make_unique<QObject>();
        QObject* receiver = fResultReceiver.get();
        fCollab.outputs->SetResultHandler([this, receiver](const TOutputResult& result) {
            QueueCall(receiver, [this, result] {
                NoteOutputResult(result);
                if (OnOutputResult)
                    OnOutputResult(*this, result);
            });
        });
    }
}

// The result handler is unhooked first so nothing reaches a half-destroyed manager; the output
// stop hooks run after the readers are gone, and the HTTP server goes last.
TTSManager::~TTSManager() {
    // No worker reports after this; results already posted die with the receiver.
    if (fResultReceiver) {
        fCollab.outputs->SetResultHandler(nullptr);
        fResultReceiver.reset();
    }
    Stop();
    StopWatcher();
    fReaders.clear();
    RunOutputLives(&TOutputRow::stop);
    if (fHttp) {
        fHttp->SetOnCommandClear(nullptr);
        fHttp.reset();
    }
}

// An explicit fDataPath wins, then the OS interface's path, then the built-in default.
std::string TTSManager::DataPath() const {
    if (!fDataPath.empty())
        return fDataPath;
    if (auto* os = OSInterface())
        return os->GetDataPath();
    return DefaultDataPath();
}

// When OnException is set it replaces the log line rather than adding to it.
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
    // Clearing fSospeso lets TimerCns poll again after a Suspend.
    fSospeso = false;
    // Reading starts again with new settings: no output counts as failing.
    fOutputFailing.fill(false);
    // Each reader starts in its own try, so one failure does not keep the others off; a start may
    // change Cfg, as the magnetic source does with the port.
    for (const auto& reader : fReaders) {
        try {
            reader->Start(Cfg);
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    // The watcher starts after the readers because it asks each of them for the chip reader it
    // watches.
    StartWatcher();

    // The server's copy of Cfg is refreshed before the outputs' start hooks run.
    RefreshHttpSnapshot();
    RunOutputLives(&TOutputRow::start);
}

// Runs one lifecycle member (start or stop) of every output row that has one. All rows run even
// when some throw, and the first exception is rethrown once all are done; the status text is built
// once and shared by every row.
void TTSManager::RunOutputLives(TLifeFunction TOutputRow::*which) {
    const std::string status = StatusReadersText();
    std::exception_ptr failure;
    for (const auto& output : kOutputTable) {
        const auto run = output.*which;
        if (!run)
            continue;
        try {
            run(TLifeContext{.output = output, .cfg = Cfg, .devices = fDevices, .statusText = status});
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Leaves fSospeso as it is; Suspend, in contrast, sets it and keeps the watcher, whose wakes then
// end in TimerCns returning early.
void TTSManager::Stop() {
    StopWatcher();
    for (const auto& reader : fReaders) {
        try {
            reader->Stop();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
}

void TTSManager::Suspend() {
    fSospeso = true;
    for (const auto& reader : fReaders)
        reader->Suspend();
}

// Gives -1 for a source that is not in fReaders.
int TTSManager::ReaderIndex(const TReaderSource& source) const {
    for (size_t i = 0; i < fReaders.size(); ++i)
        if (fReaders[i].get() == &source)
            return static_cast<int>(i);
    return -1;
}

void TTSManager::StartWatcher() {
    StopWatcher();
    // The watcher runs only with smart cards in use, the watcher enabled and a factory present;
    // the list of watched readers may be empty.
    if (!Cfg.usesmartcard || !fWatcherEnabled || !fCollab.cardWatcher)
        return;
    std::vector<std::string> readers;
    for (const auto& reader : fReaders)
        if (std::string name = reader->WatchedChipReader(); !name.empty())
            readers.push_back(std::move(name));
    fWatcher = fCollab.cardWatcher();
    if (!fWatcher)
        return;
    // Called in the watcher's thread: post one poll to the main thread, not
    // one per report while a poll is already on its way.
    QObject* target = fWakeTarget.get();
    // The lambda holds its own reference to the flag. exchange(true) gives the old value, so the
    // first report posts a poll and later ones return until the posted call clears the flag on the
    // main thread.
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
    // Cleared so that a flag left set by a poll that was never run cannot swallow a new watcher's
    // first report.
    fWakePending->store(false);
}

// An error from a poll is reported here instead of escaping the queued call.
void TTSManager::WakePoll() {
    try {
        TimerCns();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

// The first reader whose Name matches; null when none does.
const TReaderSource* TTSManager::ReaderNamed(std::string_view statusName) const {
    for (const auto& reader : fReaders)
        if (reader->Name() == statusName)
            return reader.get();
    return nullptr;
}

// ---- smart-card poll ----

bool TTSManager::TooSoonSinceLastRead() const {
    // Zero means no read yet, which is why DeliverCardData never stores 0.
    if (!Cfg.usetimerinterread || LastTimeRead == 0)
        return false;
    // Unsigned difference: a tick count that went backwards counts as a wrap.
    const uint64_t elapsed = fTick() - LastTimeRead;
    // With timeinterread 2000 and a read at tick 10000, a tick of 12000 gives elapsed 2000 and is
    // still too soon, while 12001 is allowed.
    return elapsed <= Cfg.timeinterread;
}

void TTSManager::TimerCns() {
    // Skipped while suspended, while a round is already running (event processing during output
    // waits can call back in) and while a read is being delivered.
    if (fSospeso || inTimerCns || fDispatching)
        return;
    inTimerCns = true;
    // The flag is cleared on every exit, throws included.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inTimerCns};

    // In list order; a reader that read a card or still holds the one read
    // ends the round, so the chip reader goes before the contactless one.
    for (const auto& reader : fReaders)
        if (reader->Used(Cfg) && reader->Poll() != 0)
            break;
    // Swipes queued during a delivery of this round are handled once it is over.
    DeliverPendingSwipes();
}

// A reader that is not in use shows only when it is always listed, then as "DISABLED"; the lines
// are joined with CRLF.
std::string TTSManager::StatusReadersText() const {
    std::string s;
    for (const auto& reader : fReaders) {
        const bool used = reader->Used(Cfg);
        if (!used && !reader->AlwaysListed())
            continue;
        if (!s.empty())
            s += "\r\n";
        s += reader->Name() + ": " + (!used ? "DISABLED" : reader->StatusOk() ? "OK" : "ERROR");
    }
    // A failing output gets a line while it fails, so pages that parse the
    // three lines of the readers see no change on a healthy desk.
    for (const TOutputRow* output : kDeliveryOrder)
        if (output->statusName && fOutputFailing[static_cast<size_t>(output->kind)])
            s += std::string("\r\n") + output->statusName + ": ERROR";
    return s;
}

// The status text is rebuilt only when an output's failing state actually changes.
void TTSManager::NoteOutputResult(const TOutputResult& result) {
    bool& failing = fOutputFailing[static_cast<size_t>(result.kind)];
    if (failing == !result.ok)
        return;
    failing = !result.ok;
    UpdateStatusReaders();
}

void TTSManager::UpdateStatusReaders() {
    if (fHttp)
        fHttp->SetStatusReaders(StatusReadersText());
}

// Asks chip reader 0 for the list of readers; a failing Open is ignored and the list is read
// anyway. aList is left as it was when there is no factory or no reader.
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

// ---- swipes (magnetic reader, barcode scanner) ----

void TTSManager::InjectSwipe(std::string_view statusName, const std::string& text) {
    if (const TReaderSource* reader = ReaderNamed(statusName))
        OnSwipe(*reader, text);
}

// During a delivery the swipe waits with its source's index; otherwise it is handled at once and
// any swipes queued meanwhile follow.
void TTSManager::OnSwipe(const TReaderSource& source, const std::string& text) {
    if (fDispatching) {
        fPendingSwipes.push_back({ReaderIndex(source), text});
        return;
    }
    ProcessSwipe(ReaderIndex(source), text);
    DeliverPendingSwipes();
}

void TTSManager::DeliverPendingSwipes() {
    while (!fDispatching && !fPendingSwipes.empty()) {
        // The entry is taken out before ProcessSwipe, which may queue further swipes while it
        // delivers.
        const auto [reader, text] = std::move(fPendingSwipes.front());
        fPendingSwipes.pop_front();
        ProcessSwipe(reader, text);
    }
}

void TTSManager::ProcessSwipe(int reader, const std::string& tessera) {
    // A swipe that comes too soon is dropped without a beep or a message.
    if (TooSoonSinceLastRead())
        return;
    TStripeCard stripe = CardValuesFromStripe(tessera);
    const int result = DecodeFiscalCode(stripe.nameText, stripe.record, true);
    // kDecodeNoCode gives the -1 message; any other failing result gives the -2 one.
    if (result != kDecodeOk) {
        Beep();
        // The code itself stays out: this line reaches the service's journal.
        if (OnSwipeNotDelivered)
            OnSwipeNotDelivered(result == kDecodeNoCode
                                    ? "il codice fiscale non ha 16 caratteri (risultato -1)"
                                    : "il codice fiscale non si pu\xF2 decodificare (risultato -2)");
        return;
    }
    fReadingDevice = reader;
    DispatchCardData(stripe.record);
}

void TTSManager::DoDispoError(int dispo, const std::string& errdesc) {
    if (OnDispoError)
        OnDispoError(*this, dispo, errdesc);
}

// ---- delivery ----

std::string TTSManager::ReadingDeviceName() const {
    // at() throws for an index of -1 or one past the list.
    return fReaders.at(static_cast<size_t>(fReadingDevice))->Name();
}

// fDispatching covers the whole delivery and is reset even when it throws; OnSwipe and TimerCns
// both check it.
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
    // A tick of 0 is stored as 1, since TooSoonSinceLastRead takes 0 to mean no read yet.
    LastTimeRead = fTick();
    if (LastTimeRead == 0)
        LastTimeRead = 1;
    // The record is stamped before any output or handler sees it.
    StampReadTime(record);

    // The record is passed to OnCardReaded by reference, so outputs of the AfterCardEvent stage
    // see any change the handler makes, and those of BeforeCardEvent do not.
    DeliverStage(TDeliveryStage::BeforeCardEvent, record);
    if (OnCardReaded)
        OnCardReaded(*this, record);
    DeliverStage(TDeliveryStage::AfterCardEvent, record);
}

void TTSManager::DeliverStage(TDeliveryStage stage, const TCardValues& record) {
    for (const TOutputRow* output : kDeliveryOrder) {
        // An output runs only in its own stage and when its enable flag, a bool member of Cfg, is
        // set.
        if (output->stage != stage || !(Cfg.*output->enabled))
            continue;
        // One output's failure is reported and the others still get the read.
        try {
            // The template is read on each delivery, so an edit takes effect on the next read.
            const std::string tmpl = OutputTemplate(output->kind);
            output->deliver(TDeliveryContext{.output = *output, .cfg = Cfg, .templateText = tmpl, .devices = fDevices},
                            record);
        } catch (const std::exception& e) {
            ReportDeliveryFailure(*output, e.what());
        }
    }
}

void TTSManager::ReportDeliveryFailure(const TOutputRow& output, const std::string& why) {
    // A notice, not the exception handler's message box: a broken template
    // fails every read, and a box waiting for its OK would hold them all up.
    // The template's own texts may start with the word the line already says.
    constexpr std::string_view kErrorWord = "Errore: ";
    // rfind(word, 0) == 0 tests for a prefix: "Errore: campo X" becomes "campo X", and the line
    // reads "<output name>: campo X".
    const std::string cause = why.rfind(kErrorWord, 0) == 0 ? why.substr(kErrorWord.size()) : why;
    const std::string line = std::string(output.name) + ": " + cause;
    TSLog("ERROR: " + line);
    if (auto* os = OSInterface())
        os->ShowNotice(line);
}

void TTSManager::MakeHttpData(const TCardValues* record) {
    if (!fHttp)
        return;
    varlisk::SetHttpCard(*fHttp, Cfg, record, true);
}

// Uses the locked copy rather than Cfg, which belongs to the main thread; the lock is released
// before the server is called.
void TTSManager::ClearCardData() {
    TTSCfg cfg;
    {
        std::lock_guard lock(fHttpSnapshotLock);
        cfg = fHttpCfg;
    }
    // Runs in the server's thread: no notice from here.
    if (fHttp)
        varlisk::SetHttpCard(*fHttp, cfg, nullptr, false);
}

// Needed after each change of Cfg that the server's thread should see: on LoadConfig, on Start and
// on a change of the HTTP template.
void TTSManager::RefreshHttpSnapshot() {
    std::lock_guard lock(fHttpSnapshotLock);
    fHttpCfg = Cfg;
}

std::string TTSManager::KBTSValue(const TCardValues& record, const std::string& key) const {
    return varlisk::KBTSValue(record, key, Cfg.klowercase);
}

// True at once when there are no output workers.
bool TTSManager::WaitForWorkers(int timeoutMs) {
    return fCollab.outputs ? fCollab.outputs->WaitForWorkers(timeoutMs) : true;
}

// ---- settings ----

bool TTSManager::LoadConfig() {
    // The loaded pause goes to the keyboard output, and the server's copy is refreshed.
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

// The loaded profile's lines become the keyboard template.
void TTSManager::LoadProfilo(const std::string& pfname, TLines& data) {
    varlisk::LoadProfilo(DataPath(), pfname, data);
    SetOutputTemplate(TOutputKind::Keyboard, data);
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

void TTSManager::SetOutputTemplate(TOutputKind kind, const TLines& lines) {
    const TOutputRow& output = OutputRow(kind);
    // A row with no template member in Cfg keeps its template in fKeyboardTemplate; the others
    // store it in Cfg joined with CRLF, and the HTTP one also refreshes the server's copy.
    if (!output.templateText) {
        fKeyboardTemplate = JoinTemplateLines(lines);
        return;
    }
    Cfg.*output.templateText = JoinLinesCrLf(lines);
    if (kind == TOutputKind::Http)
        RefreshHttpSnapshot();
}

std::string TTSManager::OutputTemplate(TOutputKind kind) const {
    const TOutputRow& output = OutputRow(kind);
    if (!output.templateText)
        return fKeyboardTemplate;
    // A line break in the editor never reaches an output: "{13}{10}" does.
    return JoinTemplateLines(SplitLines(Cfg.*output.templateText));
}

} // namespace varlisk
