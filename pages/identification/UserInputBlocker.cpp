/*
 * Blocks user input for as long as the object exists. The constructor installs it as an event
 * filter on the application object, so every event for every object passes eventFilter first. The
 * destructor removes the filter, so blocking ends with the scope that holds the blocker.
 */
#include "pages/identification/UserInputBlocker.h"

#include <QCoreApplication>
#include <QEvent>

UserInputBlocker::UserInputBlocker()
{
    QCoreApplication::instance()->installEventFilter(this);
}

UserInputBlocker::~UserInputBlocker()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool UserInputBlocker::IsUserInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool UserInputBlocker::eventFilter(QObject *watched, QEvent *event)
{
    // Events for objects that are neither widgets nor windows pass through untouched.
    if (!watched->isWidgetType() && !watched->isWindowType())
        return false;
    // Ignoring the close event and consuming it keeps every window open, including through its
    // close box.
    if (event->type() == QEvent::Close) {
        event->ignore();
        return true;
    }
    // Returning true drops the input outright; it is not queued for later.
    if (IsUserInput(event)) {
        event->accept(); // consumed: no parent gets it either
        return true;
    }
    return false;
}
