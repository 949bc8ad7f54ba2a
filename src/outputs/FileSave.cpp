// The file output's portable part: queueing, names and failure texts. The
// OS calls are in FileSavePosix.cpp and FileSaveWin32.cpp.

#include "outputs/FileSave.h"

#include "system/Cp1252.h"
#include "system/Log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace varlisk {

namespace {

std::string Shown(const std::string& utf8Path) {
    return Utf8ToCp1252(utf8Path);
}

#ifdef _WIN32
constexpr char kPathSeparators[] = {'/', '\\'};
#else
constexpr char kPathSeparators[] = {'/'};
#endif

// Where path's last component starts.
size_t NameStart(const std::string& path) {
    const size_t slash = path.find_last_of(std::string(std::begin(kPathSeparators), std::end(kPathSeparators)));
    return slash == std::string::npos ? 0 : slash + 1;
}

// Where the extension of path's last component starts (path.size() when it
// has none), as std::filesystem splits names: a leading dot starts no
// extension. Split on the bytes, so any text splits the same way on both
// systems.
size_t ExtensionStart(const std::string& path) {
    const size_t name = NameStart(path);
    const std::string last = path.substr(name);
    const size_t dot = path.rfind('.');
    if (last == "." || last == ".." || dot == std::string::npos || dot <= name)
        return path.size();
    return dot;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::mutex& TThreadTSFileSaveClient::TurnFor(const std::string& target) {
    static std::array<std::mutex, 64> turns;
    return turns[std::hash<std::string>{}(target) % turns.size()];
}

TThreadTSFileSaveClient::TThreadTSFileSaveClient(std::string aFileName, std::string adatatowrite, bool aappend,
                                                 std::shared_ptr<TWorkerGroup> group)
    : fFileName(std::move(aFileName)), fdataTowrite(std::move(adatatowrite)), fappend(aappend),
      fGroup(std::move(group)) {}

void TThreadTSFileSaveClient::Create(std::string aFileName, std::string adatatowrite, bool aappend,
                                     TDeliveryQueue& queue, TDeliveryDone done) {
    auto worker = std::make_shared<TThreadTSFileSaveClient>(std::move(aFileName), std::move(adatatowrite), aappend,
                                                            queue.Group());
    const bool queued = queue.Push([worker, done] {
        const bool ok = worker->Execute();
        if (done)
            done(ok, worker->Failure());
    });
    if (!queued && done)
        done(false, "FILE SAVE ERROR: " + std::string(kRefusedFailure));
}

std::string TThreadTSFileSaveClient::TemporaryFileName(const std::string& fileName, const std::string& unique) {
    const size_t ext = ExtensionStart(fileName);
    return fileName.substr(0, ext) + "." + unique +
           (SameTextIgnoringCase(fileName.substr(ext), ".ovx") ? ".ov1" : ".ovx");
}

std::string TThreadTSFileSaveClient::ReplaceFailure(const EReplaceStep& e, const std::string& target,
                                                    const std::string& reason) {
    const size_t name = NameStart(target);
    const std::string folder = name == 0 ? "." : name == 1 ? target.substr(0, 1) : target.substr(0, name - 1);
    switch (e.Step()) {
    case EReplaceStep::CreateTemp:
        return "impossibile creare un file temporaneo nella cartella " + Shown(folder) + ": " + reason;
    case EReplaceStep::Write:
        return "impossibile scrivere il file " + Shown(target) + ": " + reason;
    case EReplaceStep::Rename:
        break;
    }
    return "impossibile sostituire il file " + Shown(target) + ": " + reason;
}

bool TThreadTSFileSaveClient::Execute() {
    fFailure.clear();
    if (fdataTowrite.empty())
        return true;
    try {
        Save();
        return true;
    } catch (const std::exception& e) {
        fFailure = std::string("FILE SAVE ERROR: ") + e.what();
        TSLogPersonal(fFailure, WithoutFileName(fFailure, fFileName));
    }
    return false;
}

std::string TThreadTSFileSaveClient::WithoutFileName(const std::string& message, const std::string& fileName) {
    // The name comes from the file-name template and may hold the card
    // holder's fiscal code or name: standard error and the journal keep the
    // folder, the log page the whole path. The temporary file starts with
    // the same stem.
    const size_t name = NameStart(fileName);
    const std::string stem = Shown(fileName.substr(name, ExtensionStart(fileName) - name));
    if (stem.empty())
        return message;
    std::string out = message;
    for (const char separator : kPathSeparators) {
        const std::string marker = separator + stem;
        for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 2))
            out.replace(at + 1, stem.size(), "\x85");
    }
    return out;
}

} // namespace varlisk
