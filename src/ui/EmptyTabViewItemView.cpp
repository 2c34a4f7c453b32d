/*
 * Counts reloads while there are no controls to fill: moving into a superview calls the virtual
 * reloadView, leaving one does not, and direct calls count as well.
 */
#include "ui/EmptyTabViewItemView.h"

namespace vyra {

EmptyTabViewItemView::EmptyTabViewItemView(PreferencesModel& model, const QString& identifier,
                                           QWidget* parent)
    : BaseNotificationObserverView(model, parent) {
    setObjectName(identifier);
}

void EmptyTabViewItemView::viewWillMoveToSuperview(bool intoSuperview) {
    BaseNotificationObserverView::viewWillMoveToSuperview(intoSuperview);
    if (intoSuperview)
        reloadView();
}

void EmptyTabViewItemView::reloadView() {
    ++m_reloadCount;
}

}  // namespace vyra
