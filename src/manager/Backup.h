#pragma once

// One file holding every settings file of the data folder (".bkx"):
// the header "*tsbkp*", then entries back to back, each
//   02 2A 02 2A  stored name  03 23 03 23  file bytes  03 23 03 23
// with no length, count or checksum. Stored names are Windows-1252, relative
// to the data folder, with '\' between folder and file ("Profili\Sala.pfx").

#include "manager/Profiles.h"

#include <string>
#include <string_view>
#include <vector>

namespace varlisk {

inline constexpr std::string_view BackupHeader = "*tsbkp*";
inline constexpr std::string_view BackupFileStart = "\x02*\x02*";
inline constexpr std::string_view BackupFileEnd = "\x03#\x03#";

struct TBackupEntry {
    std::string name;    // as stored: Windows-1252, '\' separators
    std::string content; // the file's bytes
    bool operator==(const TBackupEntry&) const = default;
};

std::string FormatBackupEntry(const TBackupEntry& entry);

// The whole backup checked and split into its entries, touching no file.
// Throws EDontLogException with the Italian message for a file that is not a
// backup, holds no entry, is cut short or garbled, or stores a name that would
// lead outside the data folder. fileName only goes into the messages.
std::vector<TBackupEntry> ParseBackup(std::string_view bytes, const std::string& fileName);

// A restore writes only below the data folder: a stored name that is empty,
// absolute, starts with a drive letter, has a ".." part or names a folder is
// refused (EDontLogException).
void CheckStoredName(std::string_view name, const std::string& fileName);

// The stored name as a path relative to the data folder (UTF-8, '/').
std::string StoredNameToRelativePath(std::string_view name);

// Writes the backup of the data folder: configuration, TCP, HTTP and file
// templates, profile list, then the file of each listed profile, each only
// when it exists. The UDP template is never part of a backup.
void BackupConfig(const std::string& dataPath, const TProfileList& profiles, const std::string& aFilename);

// Replaces the stored files in the data folder. The backup is read and
// checked whole and every new content is on the disk before the first file is
// replaced, so a damaged backup changes nothing (its error is thrown). Missing
// folders ("Profili" on a new computer) are created. A file that cannot be
// replaced keeps its old content and gives one "Errore in sovrascrittura
// file <name>" message in the result, for the caller to show; the other files
// are still replaced. The settings in memory are for the caller to reload.
std::vector<std::string> RestoreConfig(const std::string& dataPath, const std::string& aFileName);

} // namespace varlisk
