// AnswerSelectSerial.h - answers the next CSelectSerial that runs modally.
#pragma once

#include "pages/identification/CSelectSerial.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

// Runs `act` on the next CSelectSerial to open within waitMs; rejects it
// should `act` leave it open for leftOpenMs, so a test can never hang in its
// modal loop.
inline void AnswerSelectSerial(std::function<void(CSelectSerial *)> act, int waitMs = 5000, int leftOpenMs = 2000)
{
    auto *timer = new QTimer;
    const QDeadlineTimer deadline(waitMs);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, act, leftOpenMs] {
        auto *dialog = qobject_cast<CSelectSerial *>(QApplication::activeModalWidget());
        if (!dialog && !deadline.hasExpired())
            return;
        timer->stop();
        timer->deleteLater();
        if (!dialog)
            return;
        act(dialog);
        QTimer::singleShot(leftOpenMs, dialog, [dialog] {
            ADD_FAILURE() << "the serial selection was left open";
            dialog->reject();
        });
    });
    timer->start(5);
}
