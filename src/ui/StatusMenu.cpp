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
    // Bound rather than captured in a lambda: GCC's sanitizer builds warn
    // that a captured member pointer may be uninitialised.
    connect(item, &QAction::triggered, this, std::bind(action, &m_delegate));
    return item;
}

}  // namespace vyra
