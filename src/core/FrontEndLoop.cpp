#include "core/FrontEndLoop.h"

#include "system/Cp1252.h"
#include "system/Log.h"

#include <QTimer>
#include <cstdio>

#ifdef _WIN32
#include "system/LogFile.h"
#include "system/OSInterface.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <memory>
#endif

namespace varlisk {

void MirrorLogToStandardError() {
#ifdef _WIN32
    // Standard error of a Windows GUI program goes nowhere and no journal
    // keeps it: the same lines (personal data already left out) go to a
    // file of the data folder, one per program, so two programs running
    // at once never rotate each other's file.
    QString program = QCoreApplication::instance()
                          ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                          : QString();
    if (program.isEmpty())
        program = QStringLiteral("varlisk3");
    auto file = std::make_shared<TLogFile>(LogFolderIn(DefaultDataPath()), program.toStdString());
    ProgramLog()->SetMirror([file](const std::string& line) {
        const std::string utf8 = Cp1252ToUtf8(line);
        std::fprintf(stderr, "%s\n", utf8.c_str());
        std::fflush(stderr);
        file->Append(utf8);
    });
#else
    ProgramLog()->SetMirror([](const std::string& line) {
        std::fprintf(stderr, "%s\n", Cp1252ToUtf8(line).c_str());
        std::fflush(stderr);
    });
#endif
}

QTimer* MakeManagerPollTimer(QObject* parent, std::function<void()> tick) {
    auto* timer = new QTimer(parent);
    timer->setInterval(500);
    QObject::connect(timer, &QTimer::timeout, parent ? parent : timer, std::move(tick));
    return timer;
}

} // namespace varlisk
