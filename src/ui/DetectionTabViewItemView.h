// The Detection tab: the motion and sound detection settings of the camera
// selected in the camera table (switches, sensitivities, alert and recording
// thresholds, watch alerts, the zone grid and its editor, the events folder
// and its size limit). The controls edit the settings in both states: every
// change saves the whole record and sets the camera's settings-changed flag,
// so a running camera reloads them and tells its viewers. While the sources
// run the tab also shows the camera's live preview under the zone grid and a
// light each for motion and sound.
//
// Threads: main thread only.
#pragma once

#include "ui/BaseNotificationObserverView.h"
#include "ui/BaseTabViewItemView.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace vyra {

class AlertPrompter;
class DetectionLight;
class MyImageView;
class Stepper;
class UrlOpener;

class DetectionTabViewItemView final : public BaseNotificationObserverView,
                                       public BaseTabViewItemView {
    Q_OBJECT

public:
    static constexpr int kMotionSensitivityMax = 56;
    static constexpr int kSoundSensitivityMax = 100;
    static constexpr const char* kFolderRefusedMessage = "The Events Folder Cannot Be Used";

    // Everything given must outlive the tab.
    DetectionTabViewItemView(PreferencesModel& model, AlertPrompter& prompter, UrlOpener& opener,
                             QWidget* parent = nullptr);

    void viewWillMoveToSuperview(bool intoSuperview) override;

    void reloadView() override;
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;

    void reloadDetectionSettings();
    void setEventFolderLimit(int megabytes);
    // The actions of the controls, also for tests.
    void detectionSettingChanged();
    void enableDisableAllDetectionZones(bool disableAll);
    void viewEventsFolder();
    void changeEventsFolder();

    // "Limit : %u MB" below 1000, else "Limit : %.2f GB".
    static QString EventFolderLimitText(int megabytes);

    // The interface elements, for the window and for tests.
    QCheckBox* enableMotionDetection() const { return m_enableMotionDetection; }
    QGroupBox* motionDetectionBox() const { return m_motionDetectionBox; }
    QSlider* motionSensitivity() const { return m_motionSensitivity; }
    QCheckBox* sendMotionNotifications() const { return m_sendMotionNotifications; }
    Stepper* motionNotificationThresholdStepper() const { return m_motionThresholdStepper; }
    QLabel* motionNotificationThresholdLabel() const { return m_motionThresholdLabel; }
    QCheckBox* sendAppleWatchAlerts() const { return m_sendAppleWatchAlerts; }
    QCheckBox* recordOnMotion() const { return m_recordOnMotion; }
    Stepper* recordOnMotionMinimumStepper() const { return m_motionMinimumStepper; }
    QLabel* recordOnMotionMinimumLabel() const { return m_motionMinimumLabel; }
    QCheckBox* enableDetectionZones() const { return m_enableDetectionZones; }
    Stepper* detectionZonesGridSizeStepper() const { return m_gridSizeStepper; }
    QLabel* detectionZonesGridSizeLabel() const { return m_gridSizeLabel; }
    QGroupBox* detectionZonesBox() const { return m_detectionZonesBox; }
    QPushButton* disableAllDetectionZonesButton() const { return m_disableAllZonesButton; }
    QPushButton* enableAllDetectionZonesButton() const { return m_enableAllZonesButton; }
    QCheckBox* enableSoundDetection() const { return m_enableSoundDetection; }
    QGroupBox* soundDetectionBox() const { return m_soundDetectionBox; }
    QSlider* soundSensitivity() const { return m_soundSensitivity; }
    QCheckBox* sendSoundNotifications() const { return m_sendSoundNotifications; }
    Stepper* soundNotificationThresholdStepper() const { return m_soundThresholdStepper; }
    QLabel* soundNotificationThresholdLabel() const { return m_soundThresholdLabel; }
    QCheckBox* recordOnSound() const { return m_recordOnSound; }
    Stepper* recordOnSoundMinimumStepper() const { return m_soundMinimumStepper; }
    QLabel* recordOnSoundMinimumLabel() const { return m_soundMinimumLabel; }
    Stepper* eventFolderLimitStepper() const { return m_folderLimitStepper; }
    QLabel* eventFolderLimitLabel() const { return m_folderLimitLabel; }
    QPushButton* viewEventsFolderButton() const { return m_viewEventsFolderButton; }
    QPushButton* changeEventsFolderButton() const { return m_changeEventsFolderButton; }
    DetectionLight* motionDetectedLight() const { return m_motionDetectedLight; }
    DetectionLight* soundDetectedLight() const { return m_soundDetectedLight; }
    MyImageView* imageView() const { return m_imageView; }

private:
    void Build();
    QWidget* BuildMotion();
    QWidget* BuildSound();
    QWidget* BuildFolder();
    QWidget* BuildPreview();
    void Connect();
    int selectedCameraIndex() const;
    void ShowSettings(const CameraSettings& settings);

    AlertPrompter& m_prompter;
    UrlOpener& m_opener;
    bool m_enabled = true;
    // Set while the code itself sets controls, so their signals save nothing.
    bool m_updating = false;

    QCheckBox* m_enableMotionDetection = nullptr;
    QGroupBox* m_motionDetectionBox = nullptr;
    QSlider* m_motionSensitivity = nullptr;
    QCheckBox* m_sendMotionNotifications = nullptr;
    Stepper* m_motionThresholdStepper = nullptr;
    QLabel* m_motionThresholdLabel = nullptr;
    QCheckBox* m_sendAppleWatchAlerts = nullptr;
    QCheckBox* m_recordOnMotion = nullptr;
    Stepper* m_motionMinimumStepper = nullptr;
    QLabel* m_motionMinimumLabel = nullptr;
    QCheckBox* m_enableDetectionZones = nullptr;
    Stepper* m_gridSizeStepper = nullptr;
    QLabel* m_gridSizeLabel = nullptr;
    QGroupBox* m_detectionZonesBox = nullptr;
    QPushButton* m_disableAllZonesButton = nullptr;
    QPushButton* m_enableAllZonesButton = nullptr;
    QCheckBox* m_enableSoundDetection = nullptr;
    QGroupBox* m_soundDetectionBox = nullptr;
    QSlider* m_soundSensitivity = nullptr;
    QCheckBox* m_sendSoundNotifications = nullptr;
    Stepper* m_soundThresholdStepper = nullptr;
    QLabel* m_soundThresholdLabel = nullptr;
    QCheckBox* m_recordOnSound = nullptr;
    Stepper* m_soundMinimumStepper = nullptr;
    QLabel* m_soundMinimumLabel = nullptr;
    Stepper* m_folderLimitStepper = nullptr;
    QLabel* m_folderLimitLabel = nullptr;
    QPushButton* m_viewEventsFolderButton = nullptr;
    QPushButton* m_changeEventsFolderButton = nullptr;
    DetectionLight* m_motionDetectedLight = nullptr;
    DetectionLight* m_soundDetectedLight = nullptr;
    MyImageView* m_imageView = nullptr;
};

}  // namespace vyra
