/*
 * Test doubles for the manager's collaborators that record what they are asked to do instead of
 * touching card readers, sockets or a keyboard. Every FakeSmartCardReader holds the same
 * FakeSmartCardWorld through a shared_ptr. A test can therefore insert, change or remove cards by
 * reader name while the manager keeps its own reader objects, and each reader logs "number:Call"
 * strings into the world's calls list. FakeOutputs keeps its own order list. FakeHttpServer and
 * FakeKeyboard append to whatever vector their order pointer names, so one sequence can span all
 * outputs. The badge reader and discovery fakes only keep what they are given or return fixed
 * lists.
 */
#pragma once

// Collaborators that record what the manager asks of them.

#include "manager/Contracts.h"
#include "manager/Outputs.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace varlisk::test {

// A simulated reader slot: what card lies in it, as the reader object would see it.
struct FakeCard {
    std::string atr;
    std::string serial;
    TKeyValueList personal;
    TKeyValueList extended;
    // Makes ReadCNSSerial throw a plain std::runtime_error rather than a smart card exception; it
    // is checked before every other failure flag on the card.
    bool serialThrows = false;
    uint32_t serialPcscCode = 0; // the serial read fails with this PC/SC code
    bool serialGone = false;     // the card leaves while its serial is read
    bool dataGone = false;       // the card leaves while its files are read
    bool noConnection = false;   // gone between the ATR and the connection
};

// Shared state of the simulated PC/SC world, so tests insert and remove cards
// while the manager holds its own reader objects.
struct FakeSmartCardWorld {
    // Two slots by default; tests key cards by these same names.
    std::vector<std::string> readers{"Reader A", "Reader B"};
    std::map<std::string, FakeCard> cards; // by reader name
    std::vector<std::string> calls;        // "1:ReadATR", "2:Open", ...
    std::string openError;                 // Open throws it when set
    uint32_t openCode = 0;                 // with openError: the PC/SC result it carries
};

class FakeSmartCardReader : public ISmartCardReader {
public:
    // The number prefixes every entry this reader writes to the shared calls list, so a test can
    // tell the readers apart.
    FakeSmartCardReader(int number, std::shared_ptr<FakeSmartCardWorld> world)
        : fNumber(number), fWorld(std::move(world)) {}
    void SetSelectedReader(const std::string& name) override { fSelected = name; }
    std::string SelectedReader() const override { return fSelected; }
    void Open() override {
        Note("Open");
        // The call is logged before the throw, so a failed Open still shows in the calls list.
        if (!fWorld->openError.empty())
            throw ESmartCardException(fWorld->openError, fWorld->openCode);
    }
    std::vector<std::string> ReaderList() const override { return fWorld->readers; }
    bool ReadATR() override {
        Note("ReadATR");
        auto it = fWorld->cards.find(fSelected);
        // An empty slot and a card with an empty ATR look the same: the ATR is cleared and the
        // read reports false.
        fAtr = it == fWorld->cards.end() ? "" : it->second.atr;
        return !fAtr.empty();
    }
    std::string ATR() const override { return fAtr; }
    bool ReadCNSSerial(bool) override {
        Note("ReadCNSSerial");
        // at() throws std::out_of_range when the selected reader has no card, so a card must be in
        // the slot before the serial or data is read.
        const auto& card = fWorld->cards.at(fSelected);
        if (card.serialThrows)
            throw std::runtime_error("Error: 80100069");
        if (card.serialPcscCode != 0) {
            char text[16];
            // The code is formatted as eight upper-case hex digits; for example 0x1F becomes
            // "0000001F".
            std::snprintf(text, sizeof text, "%08X", card.serialPcscCode);
            // The serial is stored even though the read then throws, so CNSSerialNumber still
            // returns it afterwards.
            fSerial = card.serial;
            throw ESmartCardException(std::string("reading card serial (file 1000/1003): Error: ") + text,
                                      card.serialPcscCode);
        }
        if (card.serialGone)
            throw ECardGoneException("Error: 80100069");
        // Card gone between the ATR and the connection: no exception, just an empty serial and
        // false.
        if (card.noConnection) {
            fSerial.clear();
            return false;
        }
        fSerial = card.serial;
        return true;
    }
    bool ReadCNSData() override {
        Note("ReadCNSData");
        const auto& card = fWorld->cards.at(fSelected);
        // dataGone empties both lists and sets the flag that ReadInterrupted reports until the
        // next ReadCNSData.
        fInterrupted = card.dataGone;
        fPersonal = card.dataGone ? TKeyValueList() : card.personal;
        fExtended = card.dataGone ? TKeyValueList() : card.extended;
        return !card.dataGone;
    }
    bool ReadInterrupted() const override { return fInterrupted; }
    // Only the ATR is cleared; the serial and both data lists keep their last values until the
    // next reads.
    void ForgetCard() override {
        Note("ForgetCard");
        fAtr.clear();
    }
    const TKeyValueList& DatiPersonali() const override { return fPersonal; }
    const TKeyValueList& DatiEKNkaf() const override { return fExtended; }
    std::string CNSSerialNumber() const override { return fSerial; }
    void Close() override { Note("Close"); }

private:
    void Note(const std::string& what) { fWorld->calls.push_back(std::to_string(fNumber) + ":" + what); }
    int fNumber;
    std::shared_ptr<FakeSmartCardWorld> fWorld;
    std::string fSelected, fAtr, fSerial;
    bool fInterrupted = false;
    TKeyValueList fPersonal, fExtended;
};

struct FakeOutputs : IOutputWorkers {
    std::vector<std::string> order; // "udp", "tcp", "file"
    std::vector<std::string> texts;
    std::string failOn; // throws when asked for this output
    // Named as the output's /STATUS line in lower case ("tcp"); the target
    // with its port where it has one.
    void Start(TOutputKind kind, const TOutputJob& job) override {
        // Uses the status name when the row has one, otherwise the plain name, and lower-cases it.
        std::string name = OutputRow(kind).statusName ? OutputRow(kind).statusName : OutputRow(kind).name;
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Record(name, job.target + (job.port ? ":" + std::to_string(job.port) : "") + "|" + job.text);
    }
    // Reports that the workers finished at once, whatever the timeout.
    bool WaitForWorkers(int) override { return true; }
    void Record(const std::string& kind, const std::string& text) {
        // The throw comes before recording, so an output that fails never appears in order or
        // texts.
        if (kind == failOn)
            throw std::runtime_error(kind + " failed");
        order.push_back(kind);
        texts.push_back(text);
    }
};

struct FakeHttpServer : IHttpServer {
    std::vector<std::string>* order = nullptr;
    uint16_t port = 0;
    bool running = false;
    bool listenAll = false;
    std::string origins;
    std::string dataCard, status;
    std::function<void()> onClear;
    void SetPort(uint16_t p) override { port = p; }
    uint16_t Port() const override { return port; }
    void SetListenAll(bool all) override { listenAll = all; }
    void SetAllowedOrigins(const std::string& list) override { origins = list; }
    void Start() override { running = true; }
    void Stop() override { running = false; }
    bool Running() const override { return running; }
    void SetDataCard(const std::string& text) override {
        dataCard = text;
        // Only the data card marks "http" in the shared order; status text and other settings
        // leave it alone.
        if (order)
            order->push_back("http");
    }
    std::string DataCard() const override { return dataCard; }
    void SetStatusReaders(const std::string& text) override { status = text; }
    void SetOnCommandClear(std::function<void()> handler) override { onClear = std::move(handler); }
};

struct FakeKeyboard : IKeyboardSender {
    std::vector<std::string>* order = nullptr;
    std::vector<std::string> typed;
    bool caps = false;
    std::function<bool()> stop;
    // Runs as a text starts, as the program's events do while it is typed.
    std::function<void()> whileTyping;
    bool SendKeyString(const std::string& text, bool, bool) override {
        // The callback runs before the stop check, so it can set the stop condition and get this
        // very text refused. A refused text is not recorded and the call returns false.
        if (whileTyping)
            whileTyping();
        if (stop && stop())
            return false;
        typed.push_back(text);
        if (order)
            order->push_back("keyboard");
        return true;
    }
    bool IsCapsLockOn() override { return caps; }
    void SetPauseMs(int) override {}
    void SetStopCondition(std::function<bool()> s) override { stop = std::move(s); }
};

struct FakeBadgeReader : IBadgeReader {
    Events events;
    int track = 0;
    std::string com;
    bool active = false;
    TStatiDispo status = TStatiDispo::sdStart;
    int activations = 0;
    void SetEvents(Events e) override { events = std::move(e); }
    void SetTrack(int t) override { track = t; }
    void SetCOM(const std::string& p) override { com = p; }
    std::string COM() const override { return com; }
    void SetActive(bool a) override {
        // Counts only inactive-to-active transitions, so a repeated SetActive(true) is not a new
        // activation. SetActive(false) leaves the status unchanged.
        if (a && !active)
            ++activations;
        active = a;
        if (a)
            status = TStatiDispo::sdAttivo;
    }
    bool Active() const override { return active; }
    TStatiDispo Status() const override { return status; }
};

struct FakeDiscovery : ISerialDiscovery {
    std::vector<std::string> ports{"/dev/ttyUSB0", "/dev/ttyUSB1"};
    // The preferred port is the second listed, not the first.
    std::string preferred = "/dev/ttyUSB1";
    std::vector<std::string> GetSerialPorts() override { return ports; }
    std::string GetPreferredSerialPort() override { return preferred; }
};

} // namespace varlisk::test
