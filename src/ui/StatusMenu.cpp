#include "ui/StatusMenu.h"

#include <functional>

#include "ui/PXMenuDelegate.h"

namespace vyra {

StatusMenu::StatusMenu(PXMenuDelegate& delegate, const QString& title, QWidget* parent)
    : QMenu(title, parent), m_delegate(delegate) {
    AddItem(kAboutTitle, &PXMenuDelegate::menuAbout);
    AddItem(kCheckForUpdatesTitle, &PXMenuDelegate::menuCheckForUpdates);
    addSeparator();
    AddItem(kPreferencesTitle, &PXMenuDelegate::menuPreferences);
    addSeparator();
    AddItem(kStartTitle, &PXMenuDelegate::menuStartStop)->setEnabled(false);
    addSeparator();
    AddItem(kQuitTitle, &PXMenuDelegate::menuQuit);
}

QAction* StatusMenu::startStopMenuItem() const {
    QAction* stop = nullptr;
    for (QAction* item : actions()) {
        if (item->text() == kStartTitle)
            return item;
        if (item->text() == kStopTitle && stop == nullptr)
            stop = item;
    }
    return stop;
}

QAction* StatusMenu::AddItem(const QString& title, void (PXMenuDelegate::*action)()) {
    // Titles are literal: no '&' mnemonics, no key equivalents.
    QAction* item = addAction(title);
    item->setMenuRole(QAction::NoRole);
    // Through std::invoke: GCC's sanitizer builds misread a member-pointer
    // call captured in the lambda as uninitialised.
    connect(item, &QAction::triggered, this,
            [delegate = &m_delegate, action] { std::invoke(action, *delegate); });
    return item;
}

}  // namespace vyra
