/*
 * Starts Xvfb with -displayfd 1 and reads its standard output until the first complete line,
 * keeping the trimmed text of that line behind a colon as the display name. The constructor throws
 * if the server does not start within 5 s, or exits or prints no full line within 20 s. The
 * destructor asks a running server to terminate, then kills it after 5 s.
 */
#include "support/XvfbServer.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <stdexcept>

namespace varlisk::test {

TXvfbServer::TXvfbServer() : fServer(std::make_unique<QProcess>()) {
    fServer->setProcessChannelMode(QProcess::SeparateChannels);
    // Standard error is discarded, so server messages nobody reads cannot pile up in a pipe.
    fServer->setStandardErrorFile(QProcess::nullDevice());
    // -displayfd 1: the number arrives on standard output when the server is ready.
    fServer->start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (!fServer->waitForStarted(5000))
        throw std::runtime_error("Xvfb non parte");
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || fServer->state() != QProcess::Running) {
            fServer->kill();
            fServer->waitForFinished(2000);
            throw std::runtime_error("Xvfb non ha indicato un display libero");
        }
        // At least 1 ms, so a nearly expired deadline still gives one short wait; the next loop
        // check then throws.
        fServer->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        out += fServer->readAllStandardOutput();
    }
    fDisplayName = ":" + out.left(out.indexOf('\n')).trimmed().toStdString();
}

TXvfbServer::~TXvfbServer() {
    if (fServer->state() == QProcess::NotRunning)
        return;
    fServer->terminate();
    if (!fServer->waitForFinished(5000)) {
        fServer->kill();
        fServer->waitForFinished(2000);
    }
}

} // namespace varlisk::test
