#pragma once

// Answers a modal dialog the code under test opens with exec(): the action
// runs once the dialog is the active modal widget. An answer that does not
// close the dialog fails the test after ten seconds instead of leaving exec()
// waiting until the test runner kills the whole program.

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace varlisk::test {

template <class TDialog> void WhenModal(std::function<void(TDialog&)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, ticks] {
        if (auto* d = qobject_cast<TDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*d);
            QTimer::singleShot(10000, [open = QPointer<TDialog>(d)] {
                if (open && open->isVisible()) {
                    ADD_FAILURE() << "the dialog stayed open after its answer";
                    open->reject();
                }
            });
        } else if (++*ticks > 2000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the expected dialog never opened";
        }
    });
    timer->start();
}

} // namespace varlisk::test
