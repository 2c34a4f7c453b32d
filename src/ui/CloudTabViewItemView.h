// The Cloud tab of the preferences window: the selected camera's cloud
// upload settings (upload on or off, the account's e-mail and password,
// videos, images, and removing the images once the video is up) and that
// camera's last upload error. Every change is saved at once; e-mail and
// password are stored without surrounding spaces and tabs. When the sources
// start, whatever the fields hold is saved first and the account fields are
// locked; the upload switches stay usable. The error line follows the
// upload errors of the selected camera while the tab is shown, and shows
// the current one at every reload; it is outside text, shown as plain text.
//
// Threads: main thread only.
#pragma once

#include <QString>

#include "ui/BaseNotificationObserverView.h"
#include "ui/BaseTabViewItemView.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vyra {

class UrlOpener;

class CloudTabViewItemView final : public BaseNotificationObserverView, public BaseTabViewItemView {
    Q_OBJECT

public:
    static constexpr const char* kHelpPage = "ravoder/help/cloud.php#vyrasourcepro";

    // Everything given must outlive the view.
    CloudTabViewItemView(PreferencesModel& model, UrlOpener& opener, QWidget* parent = nullptr);
    ~CloudTabViewItemView() override;

    void viewWillMoveToSuperview(bool intoSuperview) override;

    void reloadView() override;
    bool isEnabled() const override { return m_enabled; }
    // Off (the sources start) first saves the fields as they are; then only
    // the account fields are locked or unlocked.
    void setEnabled(bool enabled) override;

    void onHelp();
    void onCloudSettingsChanged();
    // Hides or shows the account box, the upload switches, help and the
    // error line together.
    void hideSubviews(bool hide);
    void cloudUploadErrorNotification(const Notification& notification);

    // Leading and trailing spaces and tabs removed.
    static std::string Trimmed(const QString& text);

    // The interface elements, for tests and screenshots.
    QCheckBox* enableCloud() const { return m_enableCloud; }
    QGroupBox* accountBox() const { return m_accountBox; }
    QLineEdit* emailTextField() const { return m_emailTextField; }
    QLineEdit* passwordTextField() const { return m_passwordTextField; }
    QCheckBox* uploadVideosCheckbox() const { return m_uploadVideosCheckbox; }
    QCheckBox* uploadImagesCheckbox() const { return m_uploadImagesCheckbox; }
    QCheckBox* deleteImagesCheckbox() const { return m_deleteImagesCheckbox; }
    QPushButton* helpButton() const { return m_helpButton; }
    QLabel* statusLabel() const { return m_statusLabel; }

private:
    int SelectedCamera() const { return model().SelectedCamera(); }

    UrlOpener& m_opener;
    bool m_enabled = true;
    // In the window's view: upload errors are shown as they come.
    bool m_shown = false;
    // Set while saving, so a field that loses focus as the form reloads
    // does not save again.
    bool m_saving = false;
    // For the life of the tab; acted on only while it is shown.
    ObserverToken m_uploadErrorObserver;

    QCheckBox* m_enableCloud = nullptr;
    QGroupBox* m_accountBox = nullptr;
    QLineEdit* m_emailTextField = nullptr;
    QLineEdit* m_passwordTextField = nullptr;
    QCheckBox* m_uploadVideosCheckbox = nullptr;
    QCheckBox* m_uploadImagesCheckbox = nullptr;
    QCheckBox* m_deleteImagesCheckbox = nullptr;
    QPushButton* m_helpButton = nullptr;
    QLabel* m_statusLabel = nullptr;
};

}  // namespace vyra
