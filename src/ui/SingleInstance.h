#pragma once

// At most one tray program per user. The first process holds a lock file and
// listens on a local socket; a later one finds the lock taken, hands its
// command line to the first through the socket, waits for the first one's
// short answer (an exit code and a message) and ends with it.
//
// The first process answers only once the command has been carried out, so
// the exit code of the later one tells what happened. Carrying it out may ask
// the user (unsaved changes), which runs a nested event loop; it therefore
// happens outside the socket's own signal handlers, after the request has been
// taken off the socket and acknowledged: the later process then waits for the
// answer as long as its connection stays open.

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace varlisk {

// What the running instance answers to a command line.
struct TInstanceReply {
    int exitCode = 0;
    QString message; // for the second process's standard error; empty for none
};

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // key: a per-user name (DefaultInstanceKey()); tests pass their own.
    explicit TSingleInstance(QString key, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when this process is the one instance: the lock is held and the
    // socket listens. False when another instance runs.
    bool Claim();

    // From a process whose Claim failed: sends the arguments to the running
    // instance. False when it could not be reached within timeoutMs.
    bool SendToRunning(const QStringList& arguments, int timeoutMs = 3000);
    // The same, then waits for the answer. Nothing when the instance could not
    // be reached or did not answer within timeoutMs.
    std::optional<TInstanceReply> AskRunning(const QStringList& arguments, int timeoutMs = 5000);

    // In the running instance: carries out a command line and gives the answer.
    // Called from the event loop, one request at a time, never from inside a
    // socket's signal; it may open modal dialogs. Without one every command
    // line is answered with exit code 0.
    void SetRequestHandler(std::function<TInstanceReply(const QStringList&)> handler) { fHandler = std::move(handler); }

    QString SocketPath() const { return fSocketPath; }

signals:
    // In the running instance: a later start sent its command line (after
    // the handler has answered it).
    void MessageReceived(const QStringList& arguments);

private:
    struct TPendingRequest {
        QStringList arguments;
        QPointer<QLocalSocket> socket; // null once the asking process has gone
    };
    void OnNewConnection();
    void HandlePendingRequests();

    QString fSocketPath;
    std::unique_ptr<QLockFile> fLock;
    std::unique_ptr<QLocalServer> fServer;
    std::function<TInstanceReply(const QStringList&)> fHandler;
    std::deque<TPendingRequest> fPending;
    bool fHandling = false;
};

// "$XDG_RUNTIME_DIR/varlisk3-<uid>" (the temporary folder when there is no
// runtime folder): one name per user, so two users of one machine each have
// their own instance.
QString DefaultInstanceKey();

} // namespace varlisk
