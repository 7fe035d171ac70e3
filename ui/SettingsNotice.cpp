/*
 * Builds the notice shown when the settings store cannot be written. While a SettingsNotice
 * exists, it registers a write-failure handler that queues this text as a warning box.
 */
#include "ui/SettingsNotice.h"

#include "core/Settings.h"
#include "ui/Prompts.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

QString SettingsNotSavedText(const QString &path, const QString &reason)
{
    QString text = QStringLiteral("Die Einstellungen konnten nicht gespeichert werden");
    // An empty reason ends the first sentence with a plain period; otherwise the reason follows a
    // colon.
    text += reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": %1.").arg(reason);
    text += QStringLiteral("\nDatei: %1\nDie zuletzt gespeicherten Einstellungen bleiben erhalten; "
                           "Änderungen dieser Sitzung gelten nur bis zum Ende des Programms.")
                .arg(QDir::toNativeSeparators(path));
    return text;
}

SettingsNotice::SettingsNotice()
{
    SetSettingsWriteFailureHandler([](const QString &path, const QString &reason) {
        // Not inside the write: the page that saved may be in the middle of
        // its own handler, or the window not yet shown.
        const QString text = SettingsNotSavedText(path, reason);
        // A zero-delay timer on qApp shows the box from the event loop after the current handler
        // returns. The text is captured by value because the handler's arguments are gone by then.
        QTimer::singleShot(0, qApp, [text] {
            Prompts::Current().MessageBox(QApplication::activeWindow(), text, kAppTitle, PromptButtons::Ok,
                                          PromptIcon::Warning);
        });
    });
}

SettingsNotice::~SettingsNotice()
{
    // Unregisters the handler so that later failures no longer queue boxes.
    SetSettingsWriteFailureHandler(nullptr);
}
