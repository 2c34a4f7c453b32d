// The About panel: the product's icon, name and version, and a button that
// opens the maker's home page.
//
// Threads: main thread only.
#pragma once

#include <QDialog>

class QPushButton;

namespace vyra {

class AboutPanel : public QDialog {
    Q_OBJECT

public:
    explicit AboutPanel(QWidget* parent = nullptr);

    QPushButton* homePageButton() const { return m_homePageButton; }

signals:
    void homePageRequested();

private:
    QPushButton* m_homePageButton;
};

}  // namespace vyra
