// Starting with the session on Windows: the per-user Run key holds the
// program's quoted path under the name "OrvelTSEmuTast".

#include "ui/Autostart.h"

#include "system/Cp1252.h"

#include <QDir>
#include <QSettings>
#include <stdexcept>

namespace varlisk {

namespace {
// The per-user Run key, in the native registry path form that QSettings::NativeFormat takes.
const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kValueName = QStringLiteral("OrvelTSEmuTast");
} // namespace

// Not a file: the key path and value name, for places that show or report the location.
QString AutostartFilePath() {
    return kRunKey + QLatin1Char('\\') + kValueName;
}

// The Run key takes a command line: a path with spaces goes in quotes.
QString QuoteExecPath(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    // Example: "C:/Program Files/v.exe" becomes "\"C:\\Program Files\\v.exe\""; a path without
    // spaces stays unquoted.
    return native.contains(QLatin1Char(' ')) ? QLatin1Char('"') + native + QLatin1Char('"') : native;
}

QString UnquoteExecPath(const QString& exec) {
    const QString s = exec.trimmed();
    if (s.startsWith(QLatin1Char('"'))) {
        const int end = s.indexOf(QLatin1Char('"'), 1);
        // A missing closing quote takes the rest of the text.
        return s.mid(1, end < 0 ? -1 : end - 1);
    }
    const int space = s.indexOf(QLatin1Char(' '));
    return space < 0 ? s : s.left(space);
}

bool ReadAutostartEnabled(const QString& executable) {
    QSettings run(kRunKey, QSettings::NativeFormat);
    const QString command = run.value(kValueName).toString();
    if (command.isEmpty())
        return false;
    // Both sides are turned to forward slashes and compared without letter case, since the stored
    // value uses native separators.
    return QDir::fromNativeSeparators(UnquoteExecPath(command))
               .compare(QDir::fromNativeSeparators(executable), Qt::CaseInsensitive) == 0;
}

void WriteAutostart(const QString& executable) {
    QSettings run(kRunKey, QSettings::NativeFormat);
    run.setValue(kValueName, QuoteExecPath(executable));
    // sync writes the change now, so status tells whether the registry write worked.
    run.sync();
    if (run.status() != QSettings::NoError)
        throw std::runtime_error(ToCp1252(QStringLiteral("Impossibile scrivere l'avvio automatico in ") + kRunKey));
}

void DeleteAutostart() {
    QSettings run(kRunKey, QSettings::NativeFormat);
    // No value means nothing to remove and no error.
    if (!run.contains(kValueName))
        return;
    run.remove(kValueName);
    run.sync();
    if (run.status() != QSettings::NoError)
        throw std::runtime_error(ToCp1252(QStringLiteral("Impossibile eliminare l'avvio automatico da ") + kRunKey));
}

} // namespace varlisk
