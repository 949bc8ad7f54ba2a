#pragma once

// The profile list "profiles.pcf" and the folder "Profili" with one keyboard
// template per profile ("<name>.pfx"). Names and lines are Windows-1252; the
// file names on disk are their UTF-8 form. Every function takes the data
// folder (the program passes OSInterface()->GetDataPath()).

#include "manager/TextLines.h"

#include <string>
#include <string_view>
#include <vector>

namespace varlisk {

inline constexpr const char* kProfilesFileName = "profiles.pcf";
inline constexpr const char* kProfilesFolderName = "Profili";

// One profile: its name and its hot key (a shortcut code, 0 = none).
struct TProfileEntry {
    std::string name;
    int hotkey = 0;
    bool operator==(const TProfileEntry&) const = default;
};

// The manager's `profiles`: file order; name lookups ignore case.
using TProfileList = std::vector<TProfileEntry>;

std::string ProfilesFileName(const std::string& dataPath);
// Data folder + "Profili/", created (with any missing parent) on every call.
std::string ProfilesFolder(const std::string& dataPath);

// Position of the name, ignoring case (accented letters included), or -1.
int IndexOfProfile(const TProfileList& profiles, std::string_view name);

// "hotkey,name" lines; a line without a comma is skipped, a hot key that is
// not an integer is 0, the name is everything after the first comma.
TProfileList ParseProfileList(std::string_view text);
std::string FormatProfileList(const TProfileList& profiles);

void LoadProfiles(const std::string& dataPath, TProfileList& profiles);
void SaveProfiles(const std::string& dataPath, const TProfileList& profiles);

// A profile name becomes a file name: it may not hold a folder separator
// ('/' or '\', the latter being the separator inside backups) or a NUL.
bool IsValidProfileName(std::string_view pfname);

// The profile's file. When no file has exactly that name but one differs only
// in case, that one is the profile's file (profile names ignore case, and a
// data folder copied from Windows keeps whatever case its files had).
// Throws EDontLogException for a name IsValidProfileName refuses.
std::string ProfileFileName(const std::string& dataPath, std::string_view pfname);

// When the profile file exists its lines replace data and the result is true;
// otherwise data stays as it is. The caller then makes data the keyboard
// template (TTSManager::SetOutputTemplate).
bool LoadProfilo(const std::string& dataPath, std::string_view pfname, TLines& data);

// These three touch the profile file only, never the list.
void SaveProfileData(const std::string& dataPath, std::string_view pfname, const TLines& data);
// Nothing happens when the file does not exist.
void DeleteProfileData(const std::string& dataPath, std::string_view pfname);
void RenameProfileData(const std::string& dataPath, std::string_view oldname, std::string_view newname);

// Saves the file, adds the name (hot key ashortcut, 0 for -1) or updates its
// hot key (unless ashortcut is -1), then writes the list.
void SaveProfile(const std::string& dataPath, TProfileList& profiles, std::string_view pfname, int ashortcut,
                 const TLines& data);

} // namespace varlisk
