#include "manager/Backup.h"

#include "manager/ConfigFiles.h"
#include "manager/Files.h"
#include "manager/Outputs.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "system/Text.h"

#include <cerrno>
#include <stdexcept>

namespace varlisk {

namespace {

std::string MessageFileName(const std::string& fileName) {
    return Utf8ToCp1252(fileName);
}

// A stored name can hold any byte; in a message the control characters
// (a NUL would end the text) are shown as "?".
std::string VisibleName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return out;
}

} // namespace

std::string FormatBackupEntry(const TBackupEntry& entry) {
    std::string out;
    out.reserve(entry.name.size() + entry.content.size() + 12);
    out += BackupFileStart;
    out += entry.name;
    out += BackupFileEnd;
    out += entry.content;
    out += BackupFileEnd;
    return out;
}

void CheckStoredName(std::string_view name, const std::string& fileName) {
    auto refuse = [&] {
        throw EDontLogException(
            MessageFileName(fileName) +
            " contiene un nome di file non ammesso, fuori dalla cartella dei dati: " + VisibleName(name));
    };
    if (name.empty() || name.find('\0') != std::string_view::npos)
        refuse();
    if (name.front() == '\\' || name.front() == '/')
        refuse();
    const auto first = static_cast<unsigned char>(name[0]);
    if (name.size() >= 2 && name[1] == ':' && ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        refuse();
    size_t start = 0;
    for (;;) {
        const size_t sep = name.find_first_of("\\/", start);
        const std::string_view part = name.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (part == "..")
            refuse();
        if (sep == std::string_view::npos) {
            // The last part names the file itself: it must be one.
            if (part.empty() || part == ".")
                refuse();
            break;
        }
        start = sep + 1;
    }
}

std::string StoredNameToRelativePath(std::string_view name) {
    std::string path = Cp1252ToUtf8(name);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::vector<TBackupEntry> ParseBackup(std::string_view bytes, const std::string& fileName) {
    if (bytes.size() < BackupHeader.size() || CompareTextAscii(bytes.substr(0, BackupHeader.size()), BackupHeader) != 0)
        throw EDontLogException(MessageFileName(fileName) + " Non \xE8 un file di backup valido");
    const size_t a = bytes.find(BackupFileStart, BackupHeader.size());
    if (a == std::string_view::npos)
        throw EDontLogException(MessageFileName(fileName) + " Non contiene dati");

    std::vector<TBackupEntry> entries;
    std::string_view rest = bytes.substr(a);
    while (!rest.empty()) {
        if (!rest.starts_with(BackupFileStart))
            throw EDontLogException("Contenuto backup errato");
        rest.remove_prefix(BackupFileStart.size());
        const size_t b = rest.find(BackupFileEnd);
        if (b == std::string_view::npos)
            throw EDontLogException("Contenuto backup incompleto");
        TBackupEntry entry;
        entry.name = std::string(rest.substr(0, b));
        rest.remove_prefix(b + BackupFileEnd.size());
        const size_t d = rest.find(BackupFileEnd);
        if (d == std::string_view::npos)
            throw EDontLogException("Contenuto backup incompleto");
        entry.content = std::string(rest.substr(0, d));
        rest.remove_prefix(d + BackupFileEnd.size());
        CheckStoredName(entry.name, fileName);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void BackupConfig(const std::string& dataPath, const TProfileList& profiles, const std::string& aFilename) {
    // A backup of a folder that is not there would hold only its header.
    RequireDataFolder(dataPath);
    const std::string folder = WithTrailingSeparator(dataPath);
    std::string out(BackupHeader);
    auto addFile = [&](const std::string& storedName, const std::string& path) {
        if (const auto content = ReadWholeFile(path))
            out += FormatBackupEntry({storedName, *content});
    };
    addFile(kConfigFileName, folder + kConfigFileName);
    for (const auto& output : kOutputTable)
        if (output.inBackup)
            addFile(output.templateFile, folder + output.templateFile);
    addFile(kProfilesFileName, folder + kProfilesFileName);
    for (const auto& profile : profiles) {
        // A name that cannot be a file name has no file to save.
        if (IsValidProfileName(profile.name))
            addFile(std::string(kProfilesFolderName) + "\\" + profile.name + ".pfx",
                    ProfileFileName(folder, profile.name));
    }
    // It holds the configuration file and so the settings password.
    AtomicWriteFile(aFilename, out, 0600);
}

std::vector<std::string> RestoreConfig(const std::string& dataPath, const std::string& aFileName) {
    const std::string folder = WithTrailingSeparator(dataPath);
    const auto bytes = ReadWholeFile(aFileName);
    if (!bytes)
        throw std::runtime_error(FileErrorMessage("Impossibile leggere il file", aFileName, ENOENT));
    const std::vector<TBackupEntry> entries = ParseBackup(*bytes, aFileName);

    // Every new content reaches the disk before the first file is replaced; if
    // one cannot be written the staged files are dropped and nothing changes.
    std::vector<TStagedFile> staged;
    staged.reserve(entries.size());
    for (const auto& entry : entries) {
        const std::string target = folder + StoredNameToRelativePath(entry.name);
        // A backup taken on another computer must restore where the profile
        // folder was never made; any other missing folder is the backup's fault.
        if (ParentFolder(target) + "/" == folder + kProfilesFolderName + "/")
            ProfilesFolder(dataPath);
        std::optional<mode_t> mode;
        if (entry.name == kConfigFileName)
            mode = 0600;
        staged.emplace_back(target, entry.content, mode);
    }

    std::vector<std::string> errors;
    for (size_t i = 0; i < staged.size(); ++i) {
        try {
            staged[i].Commit();
        } catch (const std::exception&) {
            errors.push_back("Errore in sovrascrittura file " + VisibleName(entries[i].name));
        }
    }
    return errors;
}

} // namespace varlisk
