/*
 * Builds the panel once in its constructor: icon, name, version and button stacked in one column,
 * with the button's click passed on as homePageRequested.
 */
#include "ui/AboutPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ProductInfo.h"
#include "ui/AppImages.h"

namespace vyra {
namespace {

// Plain text format keeps Qt from guessing that a name or version containing tags is rich text.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

}  // namespace

AboutPanel::AboutPanel(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString("About ") + kProductName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(8);

    auto* icon = new QLabel(this);
    icon->setPixmap(AppImages::Pixmap(AppImages::kApplicationIcon)
                        .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignHCenter);
    layout->addWidget(icon);

    QLabel* name = PlainLabel(kProductName, this);
    QFont bold = name->font();
    bold.setBold(true);
    // Scales the inherited size, so the name follows the user's font: 10 points becomes 13.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    name->setFont(bold);
    layout->addWidget(name);
    layout->addWidget(PlainLabel(QString("Version ") + QString::fromStdString(ProductVersion()), this));

    m_homePageButton = new QPushButton("Visit the VyraSource Website", this);
    // The panel opens nothing itself; whoever connects to the signal acts on it.
    connect(m_homePageButton, &QPushButton::clicked, this, &AboutPanel::homePageRequested);
    layout->addSpacing(8);
    layout->addWidget(m_homePageButton, 0, Qt::AlignHCenter);
}

}  // namespace vyra
