// The settings files' writer, the same on every system: the steps that
// differ are those of ReplaceFile.h.

#include "manager/Files.h"

#include "system/Cp1252.h"
#include "system/SystemErrors.h"

#include <stdexcept>
#include <utility>

namespace varlisk {

namespace {

// Windows takes either slash between the parts of a path.
#ifdef _WIN32
constexpr char kSeparators[] = "/\\";
#else
// Elsewhere only '/' separates parts, so a backslash stays inside a name.
constexpr char kSeparators[] = "/";
#endif

// The part after the last separator, or the whole path when there is none:
// "data/tesserasanitaria.cf1" gives "tesserasanitaria.cf1".
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathMessage(const std::string& what, const std::string& path, const std::string& reason) {
    return what + " " + Utf8ToCp1252(path) + ": " + reason;
}

std::runtime_error WriteError(const std::string& path, int error) {
    return std::runtime_error(SystemFileErrorMessage("Impossibile scrivere il file", path, error));
}

// A folder that cannot be opened is reported under the file's own path, with the same message as a
// failed write.
TOpenFolder FolderOf(const std::string& path) {
    try {
        return TOpenFolder(ParentFolder(path));
    } catch (const EReplaceStep& e) {
        throw WriteError(path, e.Error());
    }
}

} // namespace

std::string FileErrorMessage(const std::string& what, const std::string& path, int error) {
    return PathMessage(what, path, SystemErrorText(error));
}

std::string SystemFileErrorMessage(const std::string& what, const std::string& path, int error) {
    return PathMessage(what, path, ReplaceErrorText(error));
}

// "cfg.cf1" gives ".", "/cfg.cf1" gives "/" and "a/b/cfg.cf1" gives "a/b".
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return path.substr(0, 1);
    return path.substr(0, slash);
}

TStagedFile::TStagedFile(std::string path, const std::string& bytes, std::optional<mode_t> mode)
    : fPath(std::move(path)), fFolder(FolderOf(fPath)) {
    // The temporary file sits in the same folder as the target, named ".<name>.<8 random
    // characters>", so the final replace stays within one folder.
    const std::string base = BaseName(fPath);
    // Without a given mode, the existing file's permissions are taken over.
    if (!mode)
        mode = PermissionsOf(fFolder.Ref(), base);
    try {
        // 0666 lets the umask decide for a new file, as for any file the user creates.
        fTemp = WriteTemporaryFile(
            fFolder.Ref(), [&base] { return "." + base + "." + UnpredictableName(8); }, bytes, mode ? *mode : 0666,
            mode);
    } catch (const EReplaceStep& e) {
        throw WriteError(fPath, e.Error());
    }
}

TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : fPath(std::move(other.fPath)), fFolder(std::move(other.fFolder)),
      fTemp(std::exchange(other.fTemp, std::string())) {}

TStagedFile::~TStagedFile() {
    // A staged file that was never committed is removed, so a failure before Commit leaves no
    // temporary file behind.
    if (!fTemp.empty())
        RemoveTemporaryFile(fFolder.Ref(), fTemp);
}

void TStagedFile::Commit() {
    // A second Commit, or one on a moved-from object, finds no temporary name and throws.
    if (fTemp.empty())
        throw WriteError(fPath, kNameNotFound);
    try {
        ReplaceFileAtomically(fFolder.Ref(), std::exchange(fTemp, std::string()), BaseName(fPath));
    } catch (const EReplaceStep& e) {
        throw WriteError(fPath, e.Error());
    }
}

void AtomicWriteFile(const std::string& path, const std::string& bytes, std::optional<mode_t> mode) {
    TStagedFile(path, bytes, mode).Commit();
}

} // namespace varlisk
