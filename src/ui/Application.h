#pragma once

// What the whole tray program shares: its title, the one place where an
// exception of the user-interface thread becomes a message and a log line,
// the look, and the Italian texts of Qt's own dialogs.

#include <QApplication>
#include <QString>
#include <exception>
#include <utility>

namespace varlisk {

// The application title: tray hint, notices, plain message boxes.
QString AppTitle();

// A "cancel" answer that ends the running operation without a message.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operazione annullata"; }
};

// Shows the message through OSInterface()->MyShowMessage and logs
// "ERROR: " + message, except for EDontLogException (shown only) and EAbort
// (neither). Never throws.
void ShowApplicationError(const std::exception& e);

// While one exists (main thread), ShowApplicationError still logs at once but
// keeps the messages; when the outermost one ends they are shown together in
// one message box from the event loop, each text once. Starting the devices
// runs inside one, so a message box never holds up the outputs that come
// after a failing one, and one start shows at most one box.
class TDeferredErrors {
public:
    TDeferredErrors();
    ~TDeferredErrors();
    TDeferredErrors(const TDeferredErrors&) = delete;
    TDeferredErrors& operator=(const TDeferredErrors&) = delete;
};

// Wraps a slot so that whatever it throws reaches ShowApplicationError
// instead of unwinding through Qt.
template <class F> auto Guarded(F f) {
    return [f = std::move(f)]() mutable {
        try {
            f();
        } catch (const std::exception& e) {
            ShowApplicationError(e);
        } catch (...) {
            ShowApplicationError(std::runtime_error("Errore sconosciuto"));
        }
    };
}

// Routes exceptions that escape an event handler to ShowApplicationError:
// the program keeps running after every error.
class TVarliskApplication : public QApplication {
public:
    TVarliskApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Fusion with a blue palette. False (and the platform look) when Fusion is missing.
bool ApplyVarliskStyle(QApplication& app);

// Qt's Italian catalogue plus the program's own button and caption texts.
// False when the catalogue could not be loaded (the program's own texts are
// installed anyway).
bool InstallItalianDialogTexts(QApplication& app);

} // namespace varlisk
