#include "ui/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <memory>
#include <optional>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace varlisk {

QString DefaultInstanceKey() {
#ifdef _WIN32
    // A named pipe per user of the machine.
    return QStringLiteral("varlisk3-") + qEnvironmentVariable("USERNAME");
#else
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/varlisk3-") + QString::number(::getuid());
#endif
}

namespace {

QString LockPathFor(const QString& key) {
#ifdef _WIN32
    // The key is a pipe name, not a path: its lock goes in the user's
    // temporary folder, not wherever the program happened to be started from
    // (two starts from two folders would both run).
    if (QDir::isRelativePath(key))
        return QDir::tempPath() + QLatin1Char('/') + key + QStringLiteral(".lock");
#endif
    return key + QStringLiteral(".lock");
}

} // namespace

TSingleInstance::TSingleInstance(QString key, QObject* parent)
    : QObject(parent), fSocketPath(key + QStringLiteral(".sock")),
      fLock(std::make_unique<QLockFile>(LockPathFor(key))) {
    // Never taken over by time alone: a lock counts as stale only when its
    // process is gone, however long the first instance has been running.
    fLock->setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() {
    if (fServer)
        fServer->close();
}

bool TSingleInstance::Claim() {
    if (!fLock->tryLock(0))
        return false;
    // A socket left behind by an instance that crashed.
    QLocalServer::removeServer(fSocketPath);
    fServer = std::make_unique<QLocalServer>();
    fServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(fServer.get(), &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
    fServer->listen(fSocketPath);
    return true;
}

namespace {
// Every message on the socket is one frame: a 32-bit length, then the data.
QByteArray Frame(const QByteArray& payload) {
    QByteArray frame;
    QDataStream framed(&frame, QIODevice::WriteOnly);
    framed << static_cast<quint32>(payload.size());
    frame.append(payload);
    return frame;
}

// The payload of the first complete frame at the start of buffer, removed
// from it; nothing while the frame is incomplete. tooLarge tells a sender
// that is not one of ours.
std::optional<QByteArray> TakeFrame(QByteArray& buffer, bool& tooLarge) {
    tooLarge = false;
    if (buffer.size() < 4)
        return std::nullopt;
    QDataStream head(buffer);
    quint32 size = 0;
    head >> size;
    if (size > 1024 * 1024) {
        tooLarge = true;
        return std::nullopt;
    }
    if (static_cast<quint32>(buffer.size()) < 4 + size)
        return std::nullopt;
    QByteArray payload = buffer.mid(4, static_cast<int>(size));
    buffer.remove(0, 4 + static_cast<int>(size));
    return payload;
}

// The first answer to every request says it was taken; the last one carries
// the outcome.
constexpr qint32 kWorking = -1;

QByteArray ReplyPayload(qint32 exitCode, const QString& message) {
    QByteArray answer;
    QDataStream out(&answer, QIODevice::WriteOnly);
    out << exitCode << message;
    return answer;
}

QByteArray ArgumentsPayload(const QStringList& arguments) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << arguments;
    return payload;
}

// Connects and writes the arguments. The first instance may still be
// starting: its socket appears shortly after its lock, so connecting is
// retried until timeoutMs has passed on timer.
bool ConnectAndSend(QLocalSocket& socket, const QString& path, const QStringList& arguments, const QElapsedTimer& timer,
                    int timeoutMs) {
    while (true) {
        socket.connectToServer(path);
        if (socket.waitForConnected(500)) {
            socket.write(Frame(ArgumentsPayload(arguments)));
            return socket.waitForBytesWritten(1000);
        }
        if (timer.elapsed() >= timeoutMs)
            return false;
        socket.abort();
        QThread::msleep(100);
    }
}
} // namespace

bool TSingleInstance::SendToRunning(const QStringList& arguments, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    const bool ok = ConnectAndSend(socket, fSocketPath, arguments, timer, timeoutMs);
    socket.disconnectFromServer();
    return ok;
}

std::optional<TInstanceReply> TSingleInstance::AskRunning(const QStringList& arguments, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    if (!ConnectAndSend(socket, fSocketPath, arguments, timer, timeoutMs))
        return std::nullopt;
    QByteArray buffer;
    // Once the request is taken, the answer may wait for the user of the
    // running program; a program that ends meanwhile closes the connection.
    bool taken = false;
    while (taken || timer.elapsed() < timeoutMs) {
        bool tooLarge = false;
        if (auto payload = TakeFrame(buffer, tooLarge)) {
            QDataStream in(*payload);
            qint32 code = 0;
            TInstanceReply reply;
            in >> code >> reply.message;
            if (in.status() != QDataStream::Ok)
                return std::nullopt;
            if (code == kWorking) {
                taken = true;
                continue;
            }
            reply.exitCode = code;
            return reply;
        }
        if (tooLarge)
            return std::nullopt;
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            return std::nullopt;
        if (socket.waitForReadyRead(100) || socket.bytesAvailable() > 0)
            buffer.append(socket.readAll());
    }
    return std::nullopt;
}

void TSingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = fServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Read the whole frame as it arrives; a frame that never completes is dropped with its socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            bool tooLarge = false;
            const auto payload = TakeFrame(*buffer, tooLarge);
            if (tooLarge) {
                socket->abort();
                return;
            }
            if (!payload)
                return;
            QDataStream in(*payload);
            QStringList arguments;
            in >> arguments;
            buffer->clear();
            // One request per connection.
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            socket->write(Frame(ReplyPayload(kWorking, {})));
            socket->flush();
            fPending.push_back({arguments, QPointer<QLocalSocket>(socket)});
            // Carried out from the event loop: a question asked while doing
            // it runs a nested loop, in which this socket may be deleted.
            QMetaObject::invokeMethod(this, &TSingleInstance::HandlePendingRequests, Qt::QueuedConnection);
        });
    }
}

void TSingleInstance::HandlePendingRequests() {
    // A request arriving while a question of an earlier one is open waits for it.
    if (fHandling)
        return;
    fHandling = true;
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{fHandling};
    while (!fPending.empty()) {
        TPendingRequest request = std::move(fPending.front());
        fPending.pop_front();
        TInstanceReply reply;
        if (fHandler)
            reply = fHandler(request.arguments);
        if (request.socket && request.socket->state() == QLocalSocket::ConnectedState) {
            request.socket->write(Frame(ReplyPayload(reply.exitCode, reply.message)));
            request.socket->flush();
            request.socket->disconnectFromServer();
        }
        emit MessageReceived(request.arguments);
    }
}

} // namespace varlisk
