#include "ui/DetectionLight.h"

#include <QPainter>

namespace vyra {

DetectionLight::DetectionLight(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
}

void DetectionLight::setValue(int value) {
    const int level = value != 0 ? 1 : 0;
    if (level == m_value)
        return;
    m_value = level;
    update();
}

void DetectionLight::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 1));
    painter.setBrush(m_value != 0 ? QColor(48, 200, 80) : QColor(200, 200, 200));
    painter.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
}

}  // namespace vyra
