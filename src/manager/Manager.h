#pragma once

// The spine of the program: owns the readers and the settings, decides when a
// card counts as read, builds the record and hands it to every enabled output
// in a fixed order. Everything runs in the main thread except ClearCardData,
// which the HTTP server calls from a request thread.

#include "card/CardValues.h"
#include "manager/Config.h"
#include "manager/Contracts.h"
#include "manager/Outputs.h"
#include "manager/Profiles.h"
#include "manager/ReaderSource.h"
#include "manager/RepeatedLog.h"
#include "manager/Template.h"
#include "manager/TextLines.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace varlisk {

class TTSManager {
public:
    using TonCardReaded = std::function<void(TTSManager& sender, const TCardValues& values)>;
    using TOnDispoState = std::function<void(TTSManager& sender, int dispo, bool isok, const std::string& statedesc)>;
    using TOnDispoError = std::function<void(TTSManager& sender, int dispo, const std::string& errdesc)>;
    using TOnOutputResult = std::function<void(TTSManager& sender, const TOutputResult& result)>;
    // The application's exception handler: shows the failure without ending the program.
    using TExceptionHandler = std::function<void(const std::exception& e)>;
    // Monotonic milliseconds; tests replace it.
    using TTickSource = std::function<uint64_t()>;

    // Create: the readers list is built, devices stay closed, the HTTP
    // server exists but is stopped.
    explicit TTSManager(TCollaborators collaborators);
    // Destroy: Stop, then the readers and the HTTP server are freed.
    ~TTSManager();
    TTSManager(const TTSManager&) = delete;
    TTSManager& operator=(const TTSManager&) = delete;

    void Start();
    void Stop();
    void Suspend();
    void TimerCns();
    // Whether Start also runs the card watcher, which wakes the poll the
    // moment pcscd reports a change (on by default; the 500 ms poll stays
    // either way). Off measures the poll alone.
    void SetCardWatcherEnabled(bool enabled) { fWatcherEnabled = enabled; }
    void LoadSmartCardReaders(std::vector<std::string>& aList);
    // Called from an HTTP request thread.
    void ClearCardData();

    // Settings and profiles, in the data folder of OSInterface() (or the one set for tests).
    bool LoadConfig();
    void SaveConfig();
    void LoadProfiles();
    void SaveProfiles();
    void LoadProfilo(const std::string& pfname, TLines& data);
    void SaveProfile(const std::string& pfname, int ashortcut, const TLines& data);
    void SaveProfileData(const std::string& pfname, const TLines& data);
    void DeleteProfileData(const std::string& pfname);
    void RenameProfileData(const std::string& oldname, const std::string& newname);
    void BackupConfig(const std::string& aFilename);
    std::vector<std::string> RestoreConfig(const std::string& aFileName);

    // An output's template from its editor's lines (Windows-1252 lines). The
    // keyboard's is the selected profile's; the others are the settings' own
    // texts (Cfg.memoto...), so setting one changes Cfg.
    void SetOutputTemplate(TOutputKind kind, const TLines& lines);
    // The template an output expands: its lines joined with nothing between them.
    std::string OutputTemplate(TOutputKind kind) const;
    void MakeHttpData(const TCardValues* record);
    std::string KBTSValue(const TCardValues& record, const std::string& key) const;

    // The status text served on /STATUS: one "NAME: OK|ERROR|DISABLED" line
    // per reader, in list order, then "TCP: ERROR", "FILE: ERROR" or
    // "UDP: ERROR" for each output whose last delivery failed.
    std::string StatusReadersText() const;
    // The readers, in list order; a reader's index is its device number.
    const std::vector<std::unique_ptr<TReaderSource>>& Readers() const { return fReaders; }

    // The reader that /STATUS names so ("MAGNETIC", "SMARTCARD#1"), or
    // nullptr.
    const TReaderSource* ReaderNamed(std::string_view statusName) const;
    // A swipe's text handed on as the named reader would hand it (tests,
    // benchmarks); nothing happens when no reader has that name.
    void InjectSwipe(std::string_view statusName, const std::string& text);
    bool Suspended() const { return fSospeso; }
    // The reader of the read being delivered as logs name it: "MAGNETIC",
    // "SMARTCARD#1", "SMARTCARD#2".
    std::string ReadingDeviceName() const;

    TonCardReaded OnCardReaded;
    TOnDispoState OnDispoState;
    TOnDispoError OnDispoError;
    // How each file, TCP or UDP delivery ended, raised in the manager's
    // thread (the workers' reports travel there as posted events).
    TOnOutputResult OnOutputResult;
    std::function<void()> OnSmartReaderChanged; // kept for the window; never raised here
    TExceptionHandler OnException;
    // A swipe dropped because its fiscal code cannot be decoded, with the
    // reason (Windows-1252), besides the beep: a service without a speaker logs it.
    std::function<void(const std::string& why)> OnSwipeNotDelivered;

    TTSCfg Cfg;
    TProfileList profiles;

    void SetDataPathForTests(std::string path) { fDataPath = std::move(path); }
    void SetTickSourceForTests(TTickSource source) { fTick = std::move(source); }
    IHttpServer* HttpServer() const { return fHttp.get(); }
    // Waits for running file, TCP and UDP workers (program end).
    bool WaitForWorkers(int timeoutMs);

private:
    std::string DataPath() const;
    void HandleException(const std::exception& e);
    bool TooSoonSinceLastRead() const;
    int ReaderIndex(const TReaderSource& source) const;
    void StartWatcher();
    void StopWatcher();
    // A poll started by the watcher, in the main thread.
    void WakePoll();
    void UpdateStatusReaders();
    // A worker's result, in the main thread: whether its output is failing.
    void NoteOutputResult(const TOutputResult& result);
    void DispatchCardData(TCardValues& record);
    void DeliverCardData(TCardValues& record);
    // A reader's swipe: delivered now, or queued while a read is delivered.
    void OnSwipe(const TReaderSource& source, const std::string& text);
    void ProcessSwipe(int reader, const std::string& tessera);
    void DeliverPendingSwipes();
    // The enabled outputs of one stage, in their order.
    void DeliverStage(TDeliveryStage stage, const TCardValues& record);
    void ReportDeliveryFailure(const TOutputRow& output, const std::string& why);
    // The start or stop of every output with a life of its own; the first
    // failure reaches the caller once the others have run.
    void RunOutputLives(TLifeFunction TOutputRow::*which);
    void DoDispoError(int dispo, const std::string& errdesc);
    void Beep();
    void RefreshHttpSnapshot();

    TCollaborators fCollab;
    // What the outputs reach, built once fHttp exists.
    TOutputDevices fDevices;
    // The selected profile's template; the other outputs' are in Cfg.
    std::string fKeyboardTemplate;
    std::vector<std::unique_ptr<TReaderSource>> fReaders;
    std::unique_ptr<ICardWatcher> fWatcher;
    bool fWatcherEnabled = true;
    // Receives the watcher's wake-ups in the main thread; queued ones die with it.
    std::unique_ptr<QObject> fWakeTarget;
    std::shared_ptr<std::atomic<bool>> fWakePending = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<IHttpServer> fHttp;
    bool inTimerCns = false;
    // Typing runs the event loop; a swipe or a poll arriving meanwhile must
    // wait for the delivery in progress, or two texts would interleave.
    bool fDispatching = false;
    int fReadingDevice = 0;
    std::deque<std::pair<int, std::string>> fPendingSwipes; // reader index, text
    bool fSospeso = false;
    uint64_t LastTimeRead = 0;
    std::string fDataPath;
    TTickSource fTick;
    std::array<bool, kOutputKindCount> fOutputFailing{};
    // Receives the workers' results in the manager's thread.
    std::unique_ptr<QObject> fResultReceiver;

    // What ClearCardData needs (the settings with the HTTP template),
    // copied under a lock whenever the window may have changed it, so the
    // request thread never reads a half-written template.
    mutable std::mutex fHttpSnapshotLock;
    TTSCfg fHttpCfg;
};

} // namespace varlisk
