/*
 * Keeps the profile list file and one template file per profile in the data folder. The list is
 * parsed from and formatted to "hotkey,name" lines and is loaded or saved whole. A profile's file
 * name is its Windows-1252 name turned into UTF-8 plus the extension, matched ignoring case
 * against what is on disk, and any path built through ProfilesFolder creates that folder.
 * SaveProfile writes the template first and the list after.
 */
#include "manager/Profiles.h"

#include "card/CardText.h"
#include "manager/ConfigFiles.h"
#include "manager/Files.h"
#include "system/Cp1252.h"
#include "system/Log.h"

#include <cerrno>
#include <dirent.h>
#include <stdexcept>

namespace varlisk {

namespace {

constexpr const char* kProfileExtension = ".pfx";

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && UpperCaseCp1252(a) == UpperCaseCp1252(b);
}

// Windows finds "Sala.pfx" when asked for "SALA.pfx"; the profile list relies
// on that, so the same lookup is made here on a case-sensitive file system.
std::string FindIgnoringCase(const std::string& folder, const std::string& fileName) {
    // An exact match wins without reading the folder, and a folder that cannot be opened leaves
    // the name as asked.
    if (FileExists(folder + fileName))
        return fileName;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return fileName;
    const std::string wanted = Utf8ToCp1252(fileName);
    std::string found = fileName;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        // Both names are compared in their Windows-1252 form, the same comparison IndexOfProfile
        // uses, and a matching entry must also pass FileExists; the first such entry is taken.
        if (SameTextIgnoringCase(Utf8ToCp1252(candidate), wanted) && FileExists(folder + candidate)) {
            found = candidate;
            break;
        }
    }
    ::closedir(dir);
    // With no match the asked name is kept, so a file not yet created gets exactly the caller's
    // case.
    return found;
}

} // namespace

std::string ProfilesFileName(const std::string& dataPath) {
    return WithTrailingSeparator(dataPath) + kProfilesFileName;
}

std::string ProfilesFolder(const std::string& dataPath) {
    const std::string folder = WithTrailingSeparator(dataPath) + kProfilesFolderName + "/";
    MakeFolder(folder.substr(0, folder.size() - 1));
    return folder;
}

int IndexOfProfile(const TProfileList& profiles, std::string_view name) {
    // The first match wins, so of two entries differing only in case the earlier one is found.
    for (size_t i = 0; i < profiles.size(); ++i)
        if (SameTextIgnoringCase(profiles[i].name, name))
            return static_cast<int>(i);
    return -1;
}

TProfileList ParseProfileList(std::string_view text) {
    TProfileList profiles;
    for (const auto& line : SplitLines(text)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        profiles.push_back({line.substr(comma + 1), ParseInteger(std::string_view(line).substr(0, comma)).value_or(0)});
    }
    return profiles;
}

std::string FormatProfileList(const TProfileList& profiles) {
    TLines lines;
    for (const auto& p : profiles)
        lines.push_back(std::to_string(p.hotkey) + "," + p.name);
    return JoinLinesCrLf(lines);
}

void LoadProfiles(const std::string& dataPath, TProfileList& profiles) {
    // Cleared first, so a file that cannot be read leaves an empty list.
    profiles.clear();
    const auto bytes = ReadWholeFile(ProfilesFileName(dataPath));
    if (bytes)
        profiles = ParseProfileList(DecodeTextFileBytes(*bytes));
}

void SaveProfiles(const std::string& dataPath, const TProfileList& profiles) {
    AtomicWriteFile(ProfilesFileName(dataPath), FormatProfileList(profiles));
}

bool IsValidProfileName(std::string_view pfname) {
    return pfname.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string ProfileFileName(const std::string& dataPath, std::string_view pfname) {
    if (!IsValidProfileName(pfname))
        throw EDontLogException("Il nome del profilo \"" + std::string(pfname) +
                                "\" non \xE8 valido: non pu\xF2 contenere i caratteri / e \\");
    const std::string folder = ProfilesFolder(dataPath);
    return folder + FindIgnoringCase(folder, Cp1252ToUtf8(pfname) + kProfileExtension);
}

bool LoadProfilo(const std::string& dataPath, std::string_view pfname, TLines& data) {
    // Checked here so that a bad name gives false instead of the exception ProfileFileName throws.
    if (!IsValidProfileName(pfname))
        return false;
    auto lines = ReadTextFileLines(ProfileFileName(dataPath, pfname));
    if (!lines)
        return false;
    data = std::move(*lines);
    return true;
}

void SaveProfileData(const std::string& dataPath, std::string_view pfname, const TLines& data) {
    AtomicWriteFile(ProfileFileName(dataPath, pfname), JoinLinesCrLf(data));
}

void DeleteProfileData(const std::string& dataPath, std::string_view pfname) {
    // A bad name is ignored here rather than thrown on; the file removed is the case-insensitive
    // match, whatever its case on disk.
    if (!IsValidProfileName(pfname))
        return;
    const std::string path = ProfileFileName(dataPath, pfname);
    RemoveFile(path);
}

void RenameProfileData(const std::string& dataPath, std::string_view oldname, std::string_view newname) {
    if (!IsValidProfileName(oldname))
        return;
    const std::string from = ProfileFileName(dataPath, oldname);
    if (!FileExists(from))
        return;
    if (!IsValidProfileName(newname))
        ProfileFileName(dataPath, newname); // throws the message for a bad name
    // exact is the new name in the caller's own case, the name the file will carry.
    const std::string exact = ProfilesFolder(dataPath) + Cp1252ToUtf8(newname) + kProfileExtension;
    // The new name may already belong to another profile's file (names ignore
    // case): renaming over it would silently lose that profile's template.
    const std::string existing = ProfileFileName(dataPath, newname);
    // When only the case changes, existing resolves to from itself and the rename goes ahead:
    // "sala" to "Sala" moves sala.pfx to Sala.pfx.
    if (existing != from && FileExists(existing))
        throw std::runtime_error(FileErrorMessage("Impossibile rinominare il file", from, EEXIST));
    if (from != exact)
        RenameFile(from, exact);
}

void SaveProfile(const std::string& dataPath, TProfileList& profiles, std::string_view pfname, int ashortcut,
                 const TLines& data) {
    // The list is touched only after the template write has returned.
    SaveProfileData(dataPath, pfname, data);
    const int index = IndexOfProfile(profiles, pfname);
    // The lookup ignores case, so saving "SALA" over an entry "Sala" keeps the stored spelling
    // "Sala"; a new name goes to the end of the list.
    if (index < 0)
        profiles.push_back({std::string(pfname), ashortcut == -1 ? 0 : ashortcut});
    else if (ashortcut != -1)
        profiles[static_cast<size_t>(index)].hotkey = ashortcut;
    SaveProfiles(dataPath, profiles);
}

} // namespace varlisk
