// Wait.h - wait on a condition with a deadline, never on a fixed sleep.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template <class Predicate> bool WaitFor(Predicate done, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
