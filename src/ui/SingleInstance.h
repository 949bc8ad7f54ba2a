#pragma once

// At most one tray program per user. The first process holds a lock file and
// listens on a local socket; a later one finds the lock taken, hands its
// command line to the first through the socket, waits for the first one's
// short answer (an exit code and a message) and ends with it.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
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

    // In the running instance: computes the answer to a command line. Without
    // one every command line is answered with exit code 0.
    void SetRequestHandler(std::function<TInstanceReply(const QStringList&)> handler) { fHandler = std::move(handler); }

    QString SocketPath() const { return fSocketPath; }

signals:
    // In the running instance: a later start sent its command line.
    void MessageReceived(const QStringList& arguments);

private:
    void OnNewConnection();

    QString fSocketPath;
    std::unique_ptr<QLockFile> fLock;
    std::unique_ptr<QLocalServer> fServer;
    std::function<TInstanceReply(const QStringList&)> fHandler;
};

// "$XDG_RUNTIME_DIR/varlisk3-<uid>" (the temporary folder when there is no
// runtime folder): one name per user, so two users of one machine each have
// their own instance.
QString DefaultInstanceKey();

} // namespace varlisk
