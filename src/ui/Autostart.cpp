/*
 * Keeps the desktop-session autostart entry on XDG desktops: writes a small .desktop file under
 * the user's configuration folder, reads it back to see whether it starts this executable, and
 * removes it. QuoteExecPath and UnquoteExecPath are inverse encodings of the Exec= value, so a
 * path written by WriteAutostart compares equal when ReadAutostartEnabled reads it back. Failures
 * to write or remove throw std::runtime_error with an Italian Windows-1252 message.
 */
#include "ui/Autostart.h"

#include "system/Cp1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <stdexcept>

namespace varlisk {

QString AutostartFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/OrvelTSEmuTast.desktop");
}

// Example: "/opt/my app/v%1" becomes "/opt/my app/v%%1", and since it holds a space the result is
// "\"/opt/my app/v%%1\"".
QString QuoteExecPath(const QString& path) {
    // Percent signs are field codes in Exec=, whether quoted or not.
    QString escaped = path;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    // Quoting is decided on the original path, so a percent sign alone is only doubled, without
    // quotes.
    for (QChar c : path)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return escaped;
    QString out = QStringLiteral("\"");
    for (QChar c : escaped) {
        // Inside double quotes these four characters need a backslash to keep their literal
        // meaning.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString UnquoteExecPath(const QString& exec) {
    QString s = exec.trimmed();
    QString out;
    if (s.startsWith(QLatin1Char('"'))) {
        for (int i = 1; i < s.size(); ++i) {
            // A backslash keeps the next character whatever it is; a lone backslash at the very
            // end is copied as itself.
            if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
                out += s[++i];
                continue;
            }
            // Anything after the closing quote, such as arguments, is ignored.
            if (s[i] == QLatin1Char('"'))
                break;
            out += s[i];
        }
    } else {
        const int space = s.indexOf(QLatin1Char(' '));
        // An unquoted value ends at the first space, dropping any arguments.
        out = space < 0 ? s : s.left(space);
    }
    // Reverses the percent doubling done by QuoteExecPath.
    out.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return out;
}

bool ReadAutostartEnabled(const QString& executable) {
    QFile f(AutostartFilePath());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QString exec;
    bool hidden = false;
    bool inEntry = false;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Keys count only inside the [Desktop Entry] group, so other groups' Exec= lines are
            // skipped; a repeated key keeps its last value.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
        else if (line.startsWith(QLatin1String("Hidden=")))
            hidden = line.mid(7).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    if (hidden || exec.isEmpty())
        return false;
    // Letter case is ignored, so "/Opt/Varlisk3" matches "/opt/varlisk3".
    return UnquoteExecPath(exec).compare(executable, Qt::CaseInsensitive) == 0;
}

void WriteAutostart(const QString& executable) {
    const QString path = AutostartFilePath();
    // Creates the autostart folder when missing; QSaveFile writes a temporary file and replaces
    // the entry only on commit, so a failed write leaves any old entry as it was.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Text)) {
        QTextStream out(&f);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=Varlisk3\n"
            << "Comment=Lettura della Tessera Sanitaria\n"
            << "Exec=" << QuoteExecPath(executable) << "\n"
            << "Icon=varlisk3\n"
            << "Terminal=false\n"
            << "X-GNOME-Autostart-enabled=true\n";
        out.flush();
        if (f.commit())
            return;
    }
    // Reached when opening or committing fails.
    throw std::runtime_error(ToCp1252(QStringLiteral("Impossibile scrivere il file di avvio automatico ") + path));
}

void DeleteAutostart() {
    const QString path = AutostartFilePath();
    // A missing entry is not an error; only a failed removal throws.
    if (QFile::exists(path) && !QFile::remove(path))
        throw std::runtime_error(ToCp1252(QStringLiteral("Impossibile eliminare il file di avvio automatico ") + path));
}

} // namespace varlisk
