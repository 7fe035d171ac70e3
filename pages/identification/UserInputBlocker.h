// UserInputBlocker.h - keeps the user's hands off the program during a library operation.
//
// A download or flash erase lets the window process its events while it
// runs, so that it repaints. Without this guard a click on another page, the
// interface choice or the window's close box would start a second library
// call on the same connection, or close it, under the running operation.
// While a blocker lives, user input to every widget is dropped (not deferred:
// a click made during a download must not fire after it) and close requests
// are refused; painting, timers and posted events go on.
#pragma once

#include <QObject>

class UserInputBlocker : public QObject {
public:
    UserInputBlocker();
    ~UserInputBlocker() override;
    UserInputBlocker(const UserInputBlocker &) = delete;
    UserInputBlocker &operator=(const UserInputBlocker &) = delete;

    // True for the events a user makes with mouse, keyboard, wheel, touch or pen.
    static bool IsUserInput(const QEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
