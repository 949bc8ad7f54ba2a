/*
 * Provides the behaviour shared by all badge readers and the process-wide registry of reader
 * models. HandleMessage sends the window messages a reader receives to the On... handlers. Reads
 * pass through DeliverRead, which on track 2 reverses the code table and checks the trailing
 * checksum before storing and announcing the text. WriteTessera does the reverse work before
 * handing the text to the model's WriteRawTessera. The registry is a sorted list of name/factory
 * pairs behind one mutex, with names matched without regard to case.
 */
#include "badge/CustomBadgeReader.h"

#include "badge/wmProtocol.h"
#include "system/Text.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace varlisk {

namespace {

// Eleven 27-character rows. The ten digit rows scramble the stripe's digits
// column by column (each column holds every digit once), so any text of
// digits, checksum included, survives encoding and decoding; the eleventh
// row's letters can only come out of a stripe, never go onto one.
constexpr const char* kCodeText = "185296307418529630741852963"
                                  "418529630741852963074185296"
                                  "741852963074185296307418529"
                                  "074185296307418529630741852"
                                  "307418529630741852963074185"
                                  "630741852963074185296307418"
                                  "963074185296307418529630741"
                                  "296307418529630741852963074"
                                  "529630741852963074185296307"
                                  "852963074185296307418529630"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ*";

// The name keeps the case it was registered with, and BadgeReaderModels returns it that way. Every
// lookup compares upper-cased copies.
struct TModel {
    std::string name;
    TBadgeReaderFactory factory;
};

std::mutex gModelsLock;
// As a function-local static, the list is built on first use, so a registration made during
// another unit's static initialisation still finds it constructed.
std::vector<TModel>& Models() {
    static std::vector<TModel> models;
    return models;
}

} // namespace

// Codes not listed, such as 3, 7 or 26, yield an empty string, and DoError passes that string on
// to OnError unchanged.
std::string BadgeErrorText(int code) {
    switch (code) {
    case 0:
    case 1:
    case 4:
        return "Communication error";
    case 2:
        return "Cannot execute";
    case 5:
        return "Time Error";
    case 6:
        return "Card Error";
    case 10:
    case 17:
    case 18:
        return "Card Jammed";
    case 11:
        return "Shutter Error";
    case 16:
        return "Card Moved";
    case 19:
        return "Error communicating with IC processor";
    case 20:
        return "Error writing";
    case 21:
    case 22:
    case 23:
    case 24:
        return "Read Error";
    case 25:
        return "Blank Track";
    case 27:
        return "Card Entry Disabled";
    case 30:
        return "Power down";
    default:
        return {};
    }
}

// Example: for "12" the bytes 49 and 50 sum to 99, plus one gives 100, and modulo 100 that is 0,
// written as "00". The result is always 0..99, so it fits two digits. An empty text gives 1.
int TessChecksum(const std::string& text) {
    unsigned sum = 0;
    for (const unsigned char c : text)
        sum = (sum + c) % 256;
    return static_cast<int>(((sum + 1) % 256) % 100);
}

TTrack2CodeTable::TTrack2CodeTable() {
    const std::string text = kCodeText;
    for (int r = 0; r < kRows; ++r)
        fRows[static_cast<size_t>(r)] = text.substr(static_cast<size_t>(r * kColumns), kColumns);
}

// Texts longer than the table's 27 positions go round it again.
std::string TTrack2CodeTable::Decode(const std::string& digits) const {
    std::string out;
    out.reserve(digits.size());
    for (size_t i = 0; i < digits.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(digits[i]);
        // A non-digit cannot be looked up and comes out as 'F', so the output is always as long as
        // the input.
        out += std::isdigit(c) ? At(c - '0', static_cast<int>(i % kColumns)) : 'F';
    }
    return out;
}

// A character only the eleventh row holds has no digit: it is dropped like
// one no row holds.
std::string TTrack2CodeTable::Encode(const std::string& clear) const {
    std::string out;
    out.reserve(clear.size());
    for (size_t i = 0; i < clear.size(); ++i) {
        // Only the ten digit rows are searched, and the first row matching at this column gives
        // the digit. Each character that is dropped makes the output one shorter than the input.
        for (int r = 0; r <= 9; ++r) {
            if (At(r, static_cast<int>(i % kColumns)) == clear[i]) {
                out += static_cast<char>('0' + r);
                break;
            }
        }
    }
    return out;
}

TCustomBadgeReader::TCustomBadgeReader(QObject* AOwner) : TCustomWindowedComponent(AOwner) {}

// Calling the base SetActive by name kills timer 1 without dispatching to an override.
TCustomBadgeReader::~TCustomBadgeReader() {
    TCustomBadgeReader::SetActive(false);
}

// The base CoercitivitySupported answers false for every value, so unless a model overrides it the
// request is ignored and loco stays.
void TCustomBadgeReader::SetCoercitivity(TCoercitivity value) {
    if (CoercitivitySupported(value))
        fCoercitivity = value;
}

// If SetTimer fails, the exception leaves fActive unchanged. Once set, timer 1 reaches TimerTick
// through WM_TIMER in HandleMessage.
void TCustomBadgeReader::SetActive(bool value) {
    if (value) {
        if (!SetTimer(1, fTimerInterval))
            throw std::runtime_error("Unable to allocate timer");
    } else {
        KillTimer(1);
    }
    fActive = value;
}

// The base refuses every write, so WriteTessera on a model that does not override this ends in
// EBadgeError.
void TCustomBadgeReader::WriteRawTessera(const std::string&, int) {
    throw EBadgeError("Unsupported Badge Function");
}

// The checksum digits are appended before encoding, so the code table scrambles them too, and
// DeliverRead has to decode before it checks. On other tracks, or with both options off, the text
// passes through unchanged.
void TCustomBadgeReader::WriteTessera(const std::string& CodTessera, int aTrack) {
    std::string text = CodTessera;
    if (aTrack == 2) {
        if (fCheckCRCTes) {
            const int sum = TessChecksum(text);
            text += static_cast<char>('0' + sum / 10);
            text += static_cast<char>('0' + sum % 10);
        }
        if (fCrypt)
            text = fCodeTable.Encode(text);
    }
    WriteRawTessera(text, aTrack);
}

void TCustomBadgeReader::DoTimeout() {
    if (OnTimeout)
        OnTimeout(this);
}

void TCustomBadgeReader::DoRestore() {
    if (OnRestore)
        OnRestore(this);
}

void TCustomBadgeReader::DoError(uint8_t command, uint8_t code) {
    if (OnError)
        OnError(this, command, code, BadgeErrorText(code));
}

void TCustomBadgeReader::DoWrited(uint8_t command) {
    if (command == kCmdWrite && OnWritedBadge)
        OnWritedBadge(this);
}

// Result codes other than the three handled here raise no event.
void TCustomBadgeReader::DeliverRead(int result, const std::optional<std::string>& carried) {
    switch (result) {
    case kBadgeReadOk: {
        // A read message normally brings its own text; GetReadData is for
        // readers that only keep the last one.
        std::string text = carried ? *carried : GetReadData();
        if (fTrack == 2) {
            if (fCrypt)
                text = fCodeTable.Decode(text);
            if (fCheckCRCTes) {
                // Example: a decoded "1200" ends in "00", and TessChecksum("12") is 0, so "12" is
                // kept. A text shorter than two characters or not ending in two digits counts as
                // bad, and the short-circuit keeps it from being indexed.
                const bool digits = text.size() >= 2 &&
                                    std::isdigit(static_cast<unsigned char>(text[text.size() - 2])) &&
                                    std::isdigit(static_cast<unsigned char>(text.back()));
                const std::string rest = text.size() >= 2 ? text.substr(0, text.size() - 2) : std::string();
                if (!digits || (text[text.size() - 2] - '0') * 10 + (text.back() - '0') != TessChecksum(rest)) {
                    if (OnBadCRCData)
                        OnBadCRCData(this);
                    // A failed check raises only OnBadCRCData and leaves flasttessera as it was.
                    return;
                }
                text = rest;
            }
        }
        flasttessera = text;
        // The handler gets its own copy: it may run the event loop (typing),
        // and a read handled meanwhile changes flasttessera.
        if (OnReadedBadge)
            OnReadedBadge(this, text);
        break;
    }
    case kBadgeReadFailed:
        if (OnFailReadBadge)
            OnFailReadBadge(this);
        break;
    case kBadgeReadBadCRC:
        if (OnBadCRCData)
            OnBadCRCData(this);
        break;
    default:
        break;
    }
}

void TCustomBadgeReader::HandleMessage(TMessage& Message, bool& Handled) {
    // The message counts as handled unless no case matches, in which case the default branch
    // reports it unhandled.
    Handled = true;
    switch (Message.Msg) {
    case WM_TIMER:
        TimerTick();
        break;
    case WM_STDMSG: {
        // LParam carries the report's address. Only a report of tipo 0 with text reaches OnError,
        // with command and code both 0.
        const auto* report = reinterpret_cast<const TStdMessage*>(Message.LParam);
        // The report itself is freed with its message, whatever happens here.
        if (report && report->tipo == 0 && !report->dataStr.empty() && OnError)
            OnError(this, 0, 0, report->dataStr);
        break;
    }
    case WM_BADGEREAD:
        DeliverRead(static_cast<int>(Message.LParam), Message.Text);
        break;
    case WM_BADGESTATUS:
        if (OnChangedBadgeStatus)
            OnChangedBadgeStatus(this, static_cast<int32_t>(Message.LParam));
        break;
    case WM_BADGECOMERROR:
        if (OnError)
            OnError(this, 0, 0, "Communication Error");
        break;
    case WM_BADGETIMEOUT:
        DoTimeout();
        break;
    case WM_BADGERESTORE:
        DoRestore();
        break;
    case WM_BADGEBADINSERT:
        if (OnBadInsertBadge)
            OnBadInsertBadge(this);
        break;
    case WM_BADGEERROR:
        DoError(static_cast<uint8_t>(Message.WParam), static_cast<uint8_t>(Message.LParam));
        break;
    case WM_BADGEWRITED:
        DoWrited(static_cast<uint8_t>(Message.WParam));
        break;
    default:
        Handled = false;
        break;
    }
}

// Registering a name that differs only in case is ignored without notice, and the first factory
// stays. The list is re-sorted by upper-cased name after each insert.
void RegisterBadgeReader(const std::string& name, TBadgeReaderFactory factory) {
    std::lock_guard lock(gModelsLock);
    auto& models = Models();
    const std::string key = UpperAscii(name);
    for (const auto& m : models)
        if (UpperAscii(m.name) == key)
            return;
    models.push_back({name, std::move(factory)});
    std::sort(models.begin(), models.end(),
              [](const TModel& a, const TModel& b) { return UpperAscii(a.name) < UpperAscii(b.name); });
}

// Removes every entry whose name matches without regard to case. An unknown name changes nothing.
void UnregisterBadgeReader(const std::string& name) {
    std::lock_guard lock(gModelsLock);
    auto& models = Models();
    const std::string key = UpperAscii(name);
    models.erase(
        std::remove_if(models.begin(), models.end(), [&](const TModel& m) { return UpperAscii(m.name) == key; }),
        models.end());
}

std::vector<std::string> BadgeReaderModels() {
    std::lock_guard lock(gModelsLock);
    std::vector<std::string> names;
    for (const auto& m : Models())
        names.push_back(m.name);
    return names;
}

// The factory is copied under the lock and called after the lock is released, so a factory that
// uses the registry does not block on the non-recursive mutex. An unregistered name gives nullptr.
std::unique_ptr<TCustomBadgeReader> CreateBadgeReader(const std::string& name) {
    TBadgeReaderFactory factory;
    {
        std::lock_guard lock(gModelsLock);
        const std::string key = UpperAscii(name);
        for (const auto& m : Models())
            if (UpperAscii(m.name) == key)
                factory = m.factory;
    }
    return factory ? factory() : nullptr;
}

} // namespace varlisk
