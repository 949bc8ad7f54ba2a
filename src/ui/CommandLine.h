#pragma once

// The tray program's command line. Desktops without global key grabs
// (Wayland) bind keys to these commands in their own keyboard settings:
//   varlisk3 --show          what Ctrl+Alt+Esc does: shows the main window
//   varlisk3 --profile NOME  what a profile's hot key does
//   varlisk3 --quit          what the tray's "Termina" does (the Windows
//                            installer ends a running program with it)
// Any other argument is ignored, as it always was: a second start only
// brings the running program forward.

#include <QString>
#include <QStringList>

namespace varlisk {

struct TCommandLine {
    enum class Action { Start, Show, Profile, Quit, Help, UsageError };
    Action action = Action::Start;
    QString profile; // Profile: the name as given
    QString error;   // UsageError: what is wrong
};

// arguments: as QCoreApplication::arguments() gives them, program first.
TCommandLine ParseCommandLine(const QStringList& arguments);

QString CommandLineUsage();

// The command a desktop's keyboard settings should run to select a profile:
// the program (its bare name when it is the one found on PATH, else its full
// path) and the name quoted for the command parsers of GNOME and KDE.
QString ProfileCommand(const QString& program, const QString& profileName);

// True in a Wayland session (also for a program running under XWayland):
// global key grabs do not exist there, keys are bound in the desktop's
// settings. platform is QGuiApplication::platformName().
bool GlobalKeysFromDesktopSettings(const QString& platform, const QString& waylandDisplay, const QString& sessionType);
// The same for this process, from its platform and environment.
bool GlobalKeysFromDesktopSettings();

} // namespace varlisk
