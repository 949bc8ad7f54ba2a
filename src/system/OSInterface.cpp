/*
 * Finds and checks the settings folder and holds the program-wide desktop interface.
 * DefaultDataPath picks the platform's data location and creates it; RequireDataFolder throws when
 * a path is not a folder. TTS_OSInterface forwards notices to a receiver set by the window.
 * THeadlessOSInterface converts messages from Windows-1252 to UTF-8 and writes them to standard
 * error.
 */
#include "system/OSInterface.h"

#include "system/Cp1252.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace varlisk {

std::string DefaultDataPath() {
#ifdef _WIN32
    // The common application-data folder (C:\ProgramData), shared by every
    // user of the desk like the program's settings always were.
    QString base = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramData"));
#else
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    QString dir;
    // Fallbacks in order: the data location plus "Orvel/", then the executable's folder when a Qt
    // application exists, then the folder of /proc/self/exe.
    if (!base.isEmpty())
        dir = base + QStringLiteral("/Orvel/");
    else if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    else
        dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QLatin1Char('/');
    // A failed mkpath is not reported here; a missing folder surfaces in RequireDataFolder.
    QDir().mkpath(dir);
    return dir.toStdString();
}

void RequireDataFolder(const std::string& path) {
    std::error_code ec;
    // status with an error_code does not throw; a path that cannot be examined counts as not
    // existing.
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status))
        return;
    const char* why = std::filesystem::exists(status) ? "non \xE8 una cartella" : "non esiste e non si pu\xF2 creare";
    // The path is UTF-8 and is converted, so the whole message is Windows-1252 like the fixed
    // texts.
    throw std::runtime_error("Cartella dei dati non utilizzabile: " + Utf8ToCp1252(path) + " (" + why + ")");
}

void TTS_OSInterface::ShowNotice(const std::string& amsg) {
    if (fNoticeReceiver)
        fNoticeReceiver(amsg);
}

void TTS_OSInterface::SetNoticeReceiver(std::function<void(const std::string& amsg)> receiver) {
    // No lock guards the receiver, unlike the log's mirror.
    fNoticeReceiver = std::move(receiver);
}

void THeadlessOSInterface::MyShowMessage(const std::string& amsg) {
    std::fprintf(stderr, "%s\n", Cp1252ToUtf8(amsg).c_str());
}

namespace {
// Atomic, so any thread reads the pointer stored at start. The object is not owned here and must
// outlive every use.
std::atomic<TTS_OSInterface*> gOS{nullptr};
}

TTS_OSInterface* OSInterface() {
    return gOS.load();
}
void SetOSInterface(TTS_OSInterface* os) {
    gOS.store(os);
}

} // namespace varlisk
