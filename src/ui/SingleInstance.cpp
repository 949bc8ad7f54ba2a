#include "ui/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <memory>
#include <unistd.h>

namespace varlisk {

QString DefaultInstanceKey() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/varlisk3-") + QString::number(::getuid());
}

TSingleInstance::TSingleInstance(QString key, QObject* parent)
    : QObject(parent), fSocketPath(key + QStringLiteral(".sock")),
      fLock(std::make_unique<QLockFile>(key + QStringLiteral(".lock"))) {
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

bool TSingleInstance::SendToRunning(const QStringList& arguments, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The first instance may still be starting: its socket appears shortly after its lock.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(fSocketPath);
        if (socket.waitForConnected(500)) {
            QByteArray payload;
            QDataStream out(&payload, QIODevice::WriteOnly);
            out << arguments;
            QByteArray frame;
            QDataStream framed(&frame, QIODevice::WriteOnly);
            framed << static_cast<quint32>(payload.size());
            frame.append(payload);
            socket.write(frame);
            const bool ok = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return ok;
        }
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(100);
    }
}

void TSingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = fServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Read the whole frame as it arrives; a frame that never completes is dropped with its socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() < 4)
                return;
            QDataStream head(*buffer);
            quint32 size = 0;
            head >> size;
            if (size > 1024 * 1024) {
                socket->abort();
                return;
            }
            if (static_cast<quint32>(buffer->size()) < 4 + size)
                return;
            QDataStream in(buffer->mid(4, static_cast<int>(size)));
            QStringList arguments;
            in >> arguments;
            buffer->clear();
            emit MessageReceived(arguments);
        });
    }
}

} // namespace varlisk
