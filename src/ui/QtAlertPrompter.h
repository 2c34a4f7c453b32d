// Modal alerts as message boxes. Every text is shown as plain text, since
// parts of it may come from outside (error texts, versions).
//
// Threads: main thread only.
#pragma once

#include <QMessageBox>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/AlertPrompter.h"

namespace vyra {

class QtAlertPrompter final : public AlertPrompter {
public:
    // parent: the window the alerts belong to; may be null.
    explicit QtAlertPrompter(QWidget* parent = nullptr) : m_parent(parent) {}

    void SetParent(QWidget* parent) { m_parent = parent; }
    int RunModal(const Alert& alert) override;
    // A directory-only file dialog; symbolic links are resolved.
    std::optional<QString> ChooseFolder(const QString& title, const QString& start) override;

    // The message box for the alert, its buttons in the alert's order.
    static std::unique_ptr<QMessageBox> MakeBox(const Alert& alert, QWidget* parent,
                                                std::vector<QPushButton*>& buttons);

private:
    QWidget* m_parent;
};

}  // namespace vyra
