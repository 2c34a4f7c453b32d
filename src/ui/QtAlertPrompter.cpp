/*
 * Builds a QMessageBox from an Alert, runs it and translates the clicked button back into its
 * position in the alert's list. MakeBox fills the button vector that RunModal searches afterwards,
 * so the vector's order must stay that of alert.buttons. ChooseFolder is separate and wraps Qt's
 * directory dialog.
 */
#include "ui/QtAlertPrompter.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "app/ProductInfo.h"

namespace vyra {
namespace {

QMessageBox::Icon IconOf(Alert::Style style) {
    switch (style) {
        case Alert::Style::Warning:
            return QMessageBox::Warning;
        case Alert::Style::Critical:
            return QMessageBox::Critical;
        // Leaves the switch for the shared return, which also serves a value outside the
        // enumeration.
        case Alert::Style::Informational:
            break;
    }
    return QMessageBox::Information;
}

}  // namespace

std::unique_ptr<QMessageBox> QtAlertPrompter::MakeBox(const Alert& alert, QWidget* parent,
                                                      std::vector<QPushButton*>& buttons) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(kProductName);
    box->setIcon(IconOf(alert.style));
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
    // The informative label does not follow the box's text format everywhere.
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // The message is the alert's heading, its informative text the detail.
    if (auto* heading = box->findChild<QLabel*>("qt_msgbox_label")) {
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
    }
    if (!alert.icon.isNull())
        box->setIconPixmap(
            alert.icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The box owns the buttons; the vector only refers to them and is of use only while the box
    // lives.
    buttons.clear();
    for (const QString& text : alert.buttons)
        buttons.push_back(box->addButton(text, QMessageBox::AcceptRole));
    // Enter picks the alert's first button.
    if (!buttons.empty())
        box->setDefaultButton(buttons.front());
    return box;
}

int QtAlertPrompter::RunModal(const Alert& alert) {
    std::vector<QPushButton*> buttons;
    const std::unique_ptr<QMessageBox> box = MakeBox(alert, m_parent, buttons);
    box->exec();
    for (size_t index = 0; index < buttons.size(); ++index) {
        if (box->clickedButton() == buttons[index])
            return static_cast<int>(index);
    }
    // Reached when none of the alert's buttons was clicked, as with an empty list, where Qt adds
    // an OK button of its own.
    return -1;
}

std::optional<QString> QtAlertPrompter::ChooseFolder(const QString& title, const QString& start) {
    const QString chosen =
        QFileDialog::getExistingDirectory(m_parent, title, start, QFileDialog::ShowDirsOnly);
    // Qt reports a cancelled dialog as an empty string.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

}  // namespace vyra
