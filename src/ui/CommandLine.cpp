/*
 * Reads the program's options and builds the texts that go with them: the usage help, a shell
 * command that selects a profile in the running program, and the check for a Wayland session.
 * ParseCommandLine scans left to right: help and quit end the scan at once, --show raises only a
 * plain start, and each --profile replaces the one before. The check comes in a form taking the
 * platform and environment as arguments and a form that reads them from the running application.
 */
#include "ui/CommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace varlisk {

TCommandLine ParseCommandLine(const QStringList& arguments) {
    TCommandLine c;
    // Starts at 1, skipping the program name; unknown arguments are passed over.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            c.action = TCommandLine::Action::Help;
            return c;
        }
        if (a == QLatin1String("--quit")) {
            // A fresh result, so an earlier --show or --profile is dropped.
            TCommandLine quit;
            quit.action = TCommandLine::Action::Quit;
            return quit;
        }
        if (a == QLatin1String("--show")) {
            // Only a plain start becomes Show, so "--profile A --show" stays Profile A, and
            // "--show --profile A" ends as Profile A as well.
            if (c.action == TCommandLine::Action::Start)
                c.action = TCommandLine::Action::Show;
            continue;
        }
        QString name;
        bool profile = false;
        if (a == QLatin1String("--profile")) {
            profile = true;
            if (i + 1 < arguments.size())
                name = arguments[++i];
        } else if (a.startsWith(QLatin1String("--profile="))) {
            profile = true;
            name = a.mid(10);
        }
        if (!profile)
            continue;
        // A missing or blank name, as in a trailing "--profile" or "--profile=  ", is a usage
        // error.
        if (name.trimmed().isEmpty()) {
            c.action = TCommandLine::Action::UsageError;
            c.error = QStringLiteral("Manca il nome del profilo dopo --profile");
            return c;
        }
        c.action = TCommandLine::Action::Profile;
        c.profile = name;
    }
    return c;
}

QString CommandLineUsage() {
    return QStringLiteral("Uso: varlisk3 [--show | --profile NOME | --quit]\n"
                          "  --show          mostra la finestra del programma in esecuzione (come Ctrl+Alt+Esc)\n"
                          "  --profile NOME  seleziona il profilo NOME nel programma in esecuzione\n"
                          "  --quit          termina il programma in esecuzione (come Termina)\n"
                          "Senza opzioni avvia il programma nell'area di notifica.");
}

QString ProfileCommand(const QString& program, const QString& profileName) {
    QString shown = program;
    const QString base = QFileInfo(program).fileName();
    const QString onPath = QStandardPaths::findExecutable(base);
    // The bare name is used only when a PATH lookup of it resolves to the very same file.
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(program).canonicalFilePath())
        shown = base;
    auto quoted = [](const QString& s) {
        QString q = s;
        // Escaped this way, backslash, quote, dollar and backtick keep their literal meaning
        // inside shell double quotes.
        for (const char c : {'\\', '"', '$', '`'})
            q.replace(QLatin1Char(c), QStringLiteral("\\") + QLatin1Char(c));
        return QLatin1Char('"') + q + QLatin1Char('"');
    };
    if (shown.contains(QLatin1Char(' ')) || shown.contains(QLatin1Char('"')))
        shown = quoted(shown);
    // Example: "/usr/bin/varlisk3" found on PATH with profile Casa "2" gives varlisk3 --profile
    // "Casa \"2\"".
    return shown + QStringLiteral(" --profile ") + quoted(profileName);
}

bool GlobalKeysFromDesktopSettings(const QString& platform, const QString& waylandDisplay, const QString& sessionType) {
    // The native Wayland platform always counts.
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    // Under XWayland the grabs only ever see the X11 windows.
    return !waylandDisplay.isEmpty() || sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

bool GlobalKeysFromDesktopSettings() {
    return GlobalKeysFromDesktopSettings(QGuiApplication::platformName(), qEnvironmentVariable("WAYLAND_DISPLAY"),
                                         qEnvironmentVariable("XDG_SESSION_TYPE"));
}

} // namespace varlisk
