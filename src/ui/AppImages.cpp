#include "ui/AppImages.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

namespace vyra {
namespace {

constexpr int kSide = 64;

const QColor kRunning(0x2e, 0x9d, 0x4f);
const QColor kStopped(0x80, 0x86, 0x8c);
const QColor kStop(0xc6, 0x39, 0x2f);
const QColor kBrand(0x1f, 0x6f, 0xb2);

// A camera body with its lens, in color, on a transparent square.
void DrawCamera(QPainter& painter, const QColor& color, const QColor& lens) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(6, 18, 40, 30), 6, 6);
    QPainterPath finder;
    finder.moveTo(46, 28);
    finder.lineTo(60, 20);
    finder.lineTo(60, 46);
    finder.lineTo(46, 38);
    finder.closeSubpath();
    painter.drawPath(finder);
    painter.setBrush(lens);
    painter.drawEllipse(QPointF(26, 33), 8, 8);
}

}  // namespace

QPixmap AppImages::Pixmap(const QString& name) {
    const QString resource = ":/images/" + (name.endsWith(".png") ? name : name + ".png");
    if (QFile::exists(resource)) {
        QPixmap pixmap(resource);
        if (!pixmap.isNull())
            return pixmap;
    }
    return Draw(name);
}

QIcon AppImages::IconWithAlternate(const QString& name, const QString& alternate) {
    QIcon icon(Pixmap(name));
    icon.addPixmap(Pixmap(alternate), QIcon::Selected);
    icon.addPixmap(Pixmap(alternate), QIcon::Active);
    return icon;
}

QPixmap AppImages::Draw(const QString& name) {
    QPixmap pixmap(kSide, kSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool alternate = name.contains("_alt");
    if (name.startsWith("VyraSourceStatus_Running")) {
        DrawCamera(painter, alternate ? Qt::white : kRunning, alternate ? kRunning : Qt::white);
    } else if (name.startsWith("VyraSourceStatus_Stopped")) {
        DrawCamera(painter, alternate ? Qt::white : kStopped, alternate ? kStopped : Qt::white);
    } else if (name == kToolbarStart) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kRunning);
        painter.drawEllipse(QRectF(4, 4, 56, 56));
        QPainterPath play;
        play.moveTo(25, 18);
        play.lineTo(47, 32);
        play.lineTo(25, 46);
        play.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(play);
    } else if (name == kToolbarStop) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kStop);
        painter.drawEllipse(QRectF(4, 4, 56, 56));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(21, 21, 22, 22), 3, 3);
    } else {
        // The application icon and the notice's icon.
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBrand);
        painter.drawRoundedRect(QRectF(0, 0, kSide, kSide), 14, 14);
        painter.scale(0.8, 0.8);
        painter.translate(6, 8);
        DrawCamera(painter, Qt::white, kBrand);
    }
    return pixmap;
}

}  // namespace vyra
