// Where the window's modal alerts go: the application asks the user through
// QtAlertPrompter, tests answer through a prompter of their own, so no test
// ever blocks on a dialog.
//
// Threads: main thread only.
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <optional>

namespace vyra {

struct Alert {
    enum class Style { Informational, Warning, Critical };

    Style style = Style::Informational;
    QString message;
    QString informativeText;
    QPixmap icon;
    // In order; the first is the default.
    QStringList buttons;
};

class AlertPrompter {
public:
    virtual ~AlertPrompter() = default;

    // The position of the chosen button in alert.buttons; -1 when the alert
    // was dismissed without one.
    virtual int RunModal(const Alert& alert) = 0;

    // One existing folder chosen by the user, starting in start; nullopt
    // when the user cancelled.
    virtual std::optional<QString> ChooseFolder(const QString& title, const QString& start) = 0;
};

}  // namespace vyra
