#include "core/FrontEndLoop.h"

#include "system/Cp1252.h"
#include "system/Log.h"

#include <QTimer>
#include <cstdio>

namespace varlisk {

void MirrorLogToStandardError() {
    ProgramLog()->SetMirror([](const std::string& line) {
        std::fprintf(stderr, "%s\n", Cp1252ToUtf8(line).c_str());
        std::fflush(stderr);
    });
}

QTimer* MakeManagerPollTimer(QObject* parent, std::function<void()> tick) {
    auto* timer = new QTimer(parent);
    timer->setInterval(500);
    QObject::connect(timer, &QTimer::timeout, parent ? parent : timer, std::move(tick));
    return timer;
}

} // namespace varlisk
