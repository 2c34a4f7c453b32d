// The Camera tab: what makes up the camera selected in the camera table:
// its description, the viewer login and password, a local capture device
// (video and audio device, widescreen) or a network camera (URL, the
// camera's own login and password, the stream kind), the recording
// resolution and the sort order. Every edit saves the selected camera's
// whole record with a caller tag. While the sources run (not enabled) only
// the camera's own kind is shown, nothing is editable, and the tab follows
// the camera's live preview, URL probing and network-camera errors.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "ui/BaseNotificationObserverView.h"
#include "ui/BaseTabViewItemView.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace vyra {

class DeviceChangeNotifier;
class ImageView;

class CameraTabViewItemView final : public BaseNotificationObserverView,
                                    public BaseTabViewItemView {
    Q_OBJECT

public:
    static constexpr int kStreamKindRows = 3;
    static constexpr int kSortOrderItems = 16;

    // The model must outlive the tab.
    explicit CameraTabViewItemView(PreferencesModel& model, QWidget* parent = nullptr);

    void viewWillMoveToSuperview(bool intoSuperview) override;

    void reloadView() override;
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;

    // The actions of the controls, also for tests.
    void controlTextDidChange();
    void cameraSettingChanged();
    void tabViewDidSelectTabViewItem();
    void videoInputChanged();
    void audioInputChanged();

    void reloadVideoDropDownList();
    void selectVideoCaptureDeviceWithCameraIndex(int index, bool updateCameraSettings);
    void reloadAudioDropDownList();
    void selectAudioCaptureDeviceWithCameraIndex(int index);

    // The interface elements, for the window and for tests.
    QLineEdit* cameraDescription() const { return m_cameraDescription; }
    QLineEdit* login() const { return m_login; }
    QLineEdit* password() const { return m_password; }
    QTabWidget* tabView() const { return m_tabView; }
    QWidget* usbTabViewItem() const { return m_usbTabViewItem; }
    QWidget* ipTabViewItem() const { return m_ipTabViewItem; }
    QComboBox* videoDropDownList() const { return m_videoDropDownList; }
    QComboBox* audioDropDownList() const { return m_audioDropDownList; }
    QCheckBox* widescreen() const { return m_widescreen; }
    QLineEdit* ipCameraUrl() const { return m_ipCameraUrl; }
    QLineEdit* ipCameraLogin() const { return m_ipCameraLogin; }
    QLineEdit* ipCameraPass() const { return m_ipCameraPass; }
    QButtonGroup* ipCameraType() const { return m_ipCameraType; }
    QCheckBox* highResolution() const { return m_highResolution; }
    QComboBox* thumbnailSortOrderIndex() const { return m_thumbnailSortOrderIndex; }
    QLabel* ipCameraErrorMessage() const { return m_ipCameraErrorMessage; }
    ImageView* imageView() const { return m_imageView; }
    const DeviceChangeNotifier* deviceChangeNotifier() const { return m_deviceChanges; }

private:
    void Build();
    QWidget* BuildUsbItem();
    QWidget* BuildIpItem();
    void registerForNotifications();
    int selectedCameraIndex() const;
    void Save(int index, const CameraSettings& settings, const char* callerTag);
    void ShowPreview(int index);
    void SelectInnerItem(QWidget* item);
    void EnsureBothInnerItems();
    // The video device the camera's "LastVideoID" names, else the default.
    std::optional<PreferencesModel::Device> CameraVideoDevice(const CameraSettings& settings);

    bool m_enabled = true;
    // Set while the code itself sets controls, so their signals save nothing.
    bool m_updating = false;

    QLineEdit* m_cameraDescription = nullptr;
    QLineEdit* m_login = nullptr;
    QLineEdit* m_password = nullptr;
    QTabWidget* m_tabView = nullptr;
    QWidget* m_usbTabViewItem = nullptr;
    QWidget* m_ipTabViewItem = nullptr;
    QComboBox* m_videoDropDownList = nullptr;
    QComboBox* m_audioDropDownList = nullptr;
    QCheckBox* m_widescreen = nullptr;
    QLineEdit* m_ipCameraUrl = nullptr;
    QLineEdit* m_ipCameraLogin = nullptr;
    QLineEdit* m_ipCameraPass = nullptr;
    QButtonGroup* m_ipCameraType = nullptr;
    QCheckBox* m_highResolution = nullptr;
    QComboBox* m_thumbnailSortOrderIndex = nullptr;
    QLabel* m_ipCameraErrorMessage = nullptr;
    ImageView* m_imageView = nullptr;
    DeviceChangeNotifier* m_deviceChanges = nullptr;
};

}  // namespace vyra
