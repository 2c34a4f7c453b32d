// A level indicator of two levels for the Detection tab: lit (1) while
// motion (or sound) is detected, dark (0) otherwise.
//
// Threads: main thread only.
#pragma once

#include <QWidget>

namespace vyra {

class DetectionLight final : public QWidget {
    Q_OBJECT

public:
    explicit DetectionLight(QWidget* parent = nullptr);

    int value() const { return m_value; }
    // Anything but 0 lights it.
    void setValue(int value);
    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_value = 0;
};

}  // namespace vyra
