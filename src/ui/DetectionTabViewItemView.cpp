#include "ui/DetectionTabViewItemView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cstdlib>

#include "ui/AlertPrompter.h"
#include "ui/DetectionLight.h"
#include "ui/MyImageView.h"
#include "ui/Stepper.h"
#include "ui/UrlOpener.h"

namespace vyra {
namespace {

constexpr const char* kTagNotSet = "Caller Not Set";
constexpr const char* kTagAllZones = "enableDisableAllDetectionZones";
constexpr const char* kTagFolder = "onChangeMotionEventsFolder";

// Stepper ranges: thresholds in detections, the folder limit in megabytes.
constexpr int kNotificationThresholdMin = 1;
constexpr int kRecordingThresholdMin = 0;
constexpr int kThresholdMax = 20;
constexpr int kFolderLimitMin = 100;
constexpr int kFolderLimitMax = 1000000;
constexpr int kFolderLimitStep = 100;

QString ThresholdText(int value) {
    return QString("Notification Threshold : %1").arg(value);
}

QString MinimumText(int value) {
    return QString("Record Minimum : %1").arg(value);
}

QSlider* NewSlider(int maximum, QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, maximum);
    return slider;
}

// A label and its stepper on one row.
QHBoxLayout* LabelledStepper(QLabel* label, Stepper* stepper) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 0, 0, 0);
    row->addWidget(label);
    row->addWidget(stepper);
    row->addStretch(1);
    return row;
}

// The box that hides with its switch: no frame of its own, indented.
QGroupBox* NewBox(QWidget* parent) {
    auto* box = new QGroupBox(parent);
    box->setFlat(true);
    box->setStyleSheet("QGroupBox { border: none; margin: 0; padding: 0; }");
    return box;
}

}  // namespace

DetectionTabViewItemView::DetectionTabViewItemView(PreferencesModel& model, AlertPrompter& prompter,
                                                   UrlOpener& opener, QWidget* parent)
    : BaseNotificationObserverView(model, parent), m_prompter(prompter), m_opener(opener) {
    setObjectName("Detection");
    Build();
    Connect();
}

void DetectionTabViewItemView::Build() {
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(12, 12, 12, 12);
    columns->setSpacing(16);
    auto* settings = new QVBoxLayout;
    settings->setSpacing(6);
    settings->addWidget(BuildMotion());
    settings->addWidget(BuildSound());
    settings->addWidget(BuildFolder());
    settings->addStretch(1);
    columns->addLayout(settings, 1);
    columns->addWidget(BuildPreview(), 0, Qt::AlignTop);
}

QWidget* DetectionTabViewItemView::BuildMotion() {
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    m_enableMotionDetection = new QCheckBox("Detect motion", section);
    layout->addWidget(m_enableMotionDetection);

    m_motionDetectionBox = NewBox(section);
    auto* box = new QVBoxLayout(m_motionDetectionBox);
    box->setContentsMargins(20, 0, 0, 0);
    auto* sensitivity = new QHBoxLayout;
    sensitivity->addWidget(new QLabel("Sensitivity", m_motionDetectionBox));
    m_motionSensitivity = NewSlider(kMotionSensitivityMax, m_motionDetectionBox);
    sensitivity->addWidget(m_motionSensitivity, 1);
    box->addLayout(sensitivity);

    m_sendMotionNotifications = new QCheckBox("Send motion alerts", m_motionDetectionBox);
    box->addWidget(m_sendMotionNotifications);
    m_motionThresholdLabel = new QLabel(m_motionDetectionBox);
    m_motionThresholdStepper =
        new Stepper(kNotificationThresholdMin, kThresholdMax, 1, m_motionDetectionBox);
    box->addLayout(LabelledStepper(m_motionThresholdLabel, m_motionThresholdStepper));
    m_sendAppleWatchAlerts = new QCheckBox("Send watch alerts", m_motionDetectionBox);
    box->addWidget(m_sendAppleWatchAlerts);
    m_recordOnMotion = new QCheckBox("Record motion events", m_motionDetectionBox);
    box->addWidget(m_recordOnMotion);
    m_motionMinimumLabel = new QLabel(m_motionDetectionBox);
    m_motionMinimumStepper =
        new Stepper(kRecordingThresholdMin, kThresholdMax, 1, m_motionDetectionBox);
    box->addLayout(LabelledStepper(m_motionMinimumLabel, m_motionMinimumStepper));

    m_enableDetectionZones = new QCheckBox("Detection zones", m_motionDetectionBox);
    box->addWidget(m_enableDetectionZones);
    m_detectionZonesBox = NewBox(m_motionDetectionBox);
    auto* zones = new QVBoxLayout(m_detectionZonesBox);
    zones->setContentsMargins(0, 0, 0, 0);
    m_gridSizeLabel = new QLabel(m_detectionZonesBox);
    m_gridSizeStepper =
        new Stepper(MyImageView::kMinGridSize, MyImageView::kMaxGridSize, 1, m_detectionZonesBox);
    zones->addLayout(LabelledStepper(m_gridSizeLabel, m_gridSizeStepper));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 0, 0, 0);
    m_disableAllZonesButton = new QPushButton("Disable All", m_detectionZonesBox);
    m_enableAllZonesButton = new QPushButton("Enable All", m_detectionZonesBox);
    buttons->addWidget(m_disableAllZonesButton);
    buttons->addWidget(m_enableAllZonesButton);
    buttons->addStretch(1);
    zones->addLayout(buttons);
    auto* hint =
        new QLabel("Click a zone in the preview to switch it off or on.", m_detectionZonesBox);
    hint->setContentsMargins(24, 0, 0, 0);
    hint->setEnabled(false);
    zones->addWidget(hint);
    box->addWidget(m_detectionZonesBox);
    layout->addWidget(m_motionDetectionBox);
    return section;
}

QWidget* DetectionTabViewItemView::BuildSound() {
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 8, 0, 0);
    m_enableSoundDetection = new QCheckBox("Detect sound", section);
    layout->addWidget(m_enableSoundDetection);
    m_soundDetectionBox = NewBox(section);
    auto* box = new QVBoxLayout(m_soundDetectionBox);
    box->setContentsMargins(20, 0, 0, 0);
    auto* sensitivity = new QHBoxLayout;
    sensitivity->addWidget(new QLabel("Sensitivity", m_soundDetectionBox));
    m_soundSensitivity = NewSlider(kSoundSensitivityMax, m_soundDetectionBox);
    sensitivity->addWidget(m_soundSensitivity, 1);
    box->addLayout(sensitivity);
    m_sendSoundNotifications = new QCheckBox("Send sound alerts", m_soundDetectionBox);
    box->addWidget(m_sendSoundNotifications);
    m_soundThresholdLabel = new QLabel(m_soundDetectionBox);
    m_soundThresholdStepper =
        new Stepper(kNotificationThresholdMin, kThresholdMax, 1, m_soundDetectionBox);
    box->addLayout(LabelledStepper(m_soundThresholdLabel, m_soundThresholdStepper));
    m_recordOnSound = new QCheckBox("Record sound events", m_soundDetectionBox);
    box->addWidget(m_recordOnSound);
    m_soundMinimumLabel = new QLabel(m_soundDetectionBox);
    m_soundMinimumStepper =
        new Stepper(kRecordingThresholdMin, kThresholdMax, 1, m_soundDetectionBox);
    box->addLayout(LabelledStepper(m_soundMinimumLabel, m_soundMinimumStepper));
    layout->addWidget(m_soundDetectionBox);
    return section;
}

QWidget* DetectionTabViewItemView::BuildFolder() {
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(new QLabel("Events folder", section));
    auto* limit = new QHBoxLayout;
    limit->setContentsMargins(20, 0, 0, 0);
    m_folderLimitLabel = new QLabel(section);
    m_folderLimitStepper = new Stepper(kFolderLimitMin, kFolderLimitMax, kFolderLimitStep, section);
    limit->addWidget(m_folderLimitLabel);
    limit->addWidget(m_folderLimitStepper);
    limit->addStretch(1);
    layout->addLayout(limit);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 0, 0);
    m_viewEventsFolderButton = new QPushButton("Show Events Folder", section);
    m_changeEventsFolderButton = new QPushButton("Change...", section);
    buttons->addWidget(m_viewEventsFolderButton);
    buttons->addWidget(m_changeEventsFolderButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return section;
}

QWidget* DetectionTabViewItemView::BuildPreview() {
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QWidget(section);
    box->setFixedSize(ImageView::kBoxWidth, ImageView::kBoxHeight);
    m_imageView = new MyImageView(model(), box);
    layout->addWidget(box);
    auto* lights = new QHBoxLayout;
    m_motionDetectedLight = new DetectionLight(section);
    m_soundDetectedLight = new DetectionLight(section);
    lights->addWidget(m_motionDetectedLight);
    lights->addWidget(new QLabel("Motion", section));
    lights->addSpacing(16);
    lights->addWidget(m_soundDetectedLight);
    lights->addWidget(new QLabel("Sound", section));
    lights->addStretch(1);
    layout->addLayout(lights);
    return section;
}

void DetectionTabViewItemView::Connect() {
    auto changed = [this] {
        if (!m_updating)
            detectionSettingChanged();
    };
    for (QCheckBox* box : {m_enableMotionDetection, m_sendMotionNotifications,
                           m_sendAppleWatchAlerts, m_recordOnMotion, m_enableDetectionZones,
                           m_enableSoundDetection, m_sendSoundNotifications, m_recordOnSound})
        connect(box, &QCheckBox::clicked, this, changed);
    for (Stepper* stepper : {m_motionThresholdStepper, m_motionMinimumStepper, m_gridSizeStepper,
                             m_soundThresholdStepper, m_soundMinimumStepper, m_folderLimitStepper})
        connect(stepper, &QSpinBox::valueChanged, this, changed);
    for (QSlider* slider : {m_motionSensitivity, m_soundSensitivity}) {
        // A drag saves once, when it ends.
        connect(slider, &QSlider::valueChanged, this, [this, slider, changed] {
            if (!slider->isSliderDown())
                changed();
        });
        connect(slider, &QSlider::sliderReleased, this, changed);
    }
    connect(m_disableAllZonesButton, &QPushButton::clicked, this,
            [this] { enableDisableAllDetectionZones(true); });
    connect(m_enableAllZonesButton, &QPushButton::clicked, this,
            [this] { enableDisableAllDetectionZones(false); });
    connect(m_viewEventsFolderButton, &QPushButton::clicked, this,
            &DetectionTabViewItemView::viewEventsFolder);
    connect(m_changeEventsFolderButton, &QPushButton::clicked, this,
            &DetectionTabViewItemView::changeEventsFolder);
}

void DetectionTabViewItemView::viewWillMoveToSuperview(bool intoSuperview) {
    BaseNotificationObserverView::viewWillMoveToSuperview(intoSuperview);
    if (!intoSuperview)
        return;
    addObserver(kReceivedVideoFrameNotification, [this](const Notification& notification) {
        const std::optional<int> index = NotifiedCameraIndex(notification);
        if (window()->isVisible() && !m_enabled && index && *index == selectedCameraIndex())
            m_imageView->showPreview(model(), *index);
    });
    addObserver(kDetectionSettingsUpdatedNotification, [this](const Notification& notification) {
        const std::optional<int> index = NotifiedCameraIndex(notification);
        if (index && *index == selectedCameraIndex())
            reloadDetectionSettings();
    });
    addObserver(kMotionDetectedNotification, [this](const Notification& notification) {
        if (const std::optional<bool> motion = NotificationMotionDetected(notification))
            m_motionDetectedLight->setValue(*motion ? 1 : 0);
    });
    addObserver(kSoundDetectedNotification, [this](const Notification& notification) {
        if (const std::optional<bool> sound = NotificationSoundDetected(notification))
            m_soundDetectedLight->setValue(*sound ? 1 : 0);
    });
    reloadView();
}

int DetectionTabViewItemView::selectedCameraIndex() const {
    return model().SelectedCamera();
}

void DetectionTabViewItemView::reloadView() {
    m_imageView->setImage(QImage());
    m_motionDetectedLight->setValue(0);
    m_soundDetectedLight->setValue(0);
    reloadDetectionSettings();
}

void DetectionTabViewItemView::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (enabled) {
        m_imageView->setImage(QImage());
        m_motionDetectedLight->setValue(0);
        m_soundDetectedLight->setValue(0);
    }
}

void DetectionTabViewItemView::reloadDetectionSettings() {
    ShowSettings(model().ReadCamera(selectedCameraIndex()));
}

void DetectionTabViewItemView::ShowSettings(const CameraSettings& s) {
    m_updating = true;
    m_enableMotionDetection->setChecked(s.detectMotion);
    m_motionDetectionBox->setHidden(!s.detectMotion);
    m_motionSensitivity->setValue(s.motionDetectionSensitivity);
    m_sendMotionNotifications->setChecked(s.notifyOnMotion);
    m_motionThresholdStepper->setValue(s.motionNotificationThreshold);
    m_motionThresholdLabel->setText(ThresholdText(s.motionNotificationThreshold));
    m_motionThresholdStepper->setHidden(!s.notifyOnMotion);
    m_motionThresholdLabel->setHidden(!s.notifyOnMotion);
    m_sendAppleWatchAlerts->setChecked(s.sendAppleWatchAlerts);
    m_recordOnMotion->setChecked(s.recordOnMotion);
    m_motionMinimumStepper->setValue(s.motionRecordingThreshold);
    m_motionMinimumLabel->setText(MinimumText(s.motionRecordingThreshold));
    m_motionMinimumStepper->setHidden(!s.recordOnMotion);
    m_motionMinimumLabel->setHidden(!s.recordOnMotion);

    const int grid = s.motionDetectionZoneGridSize;
    const int size = std::abs(grid);
    m_enableDetectionZones->setChecked(grid > 1);
    m_gridSizeStepper->setValue(size);
    m_gridSizeLabel->setText(QString("Grid : %1x%2").arg(size).arg(size));
    m_detectionZonesBox->setHidden(grid < 2);

    m_enableSoundDetection->setChecked(s.detectSound);
    m_soundDetectionBox->setHidden(!s.detectSound);
    m_soundSensitivity->setValue(s.soundDetectionSensitivity);
    m_sendSoundNotifications->setChecked(s.notifyOnSound);
    m_soundThresholdStepper->setValue(s.soundNotificationThreshold);
    m_soundThresholdLabel->setText(ThresholdText(s.soundNotificationThreshold));
    m_soundThresholdStepper->setHidden(!s.notifyOnSound);
    m_soundThresholdLabel->setHidden(!s.notifyOnSound);
    m_recordOnSound->setChecked(s.recordOnSound);
    m_soundMinimumStepper->setValue(s.soundRecordingThreshold);
    m_soundMinimumLabel->setText(MinimumText(s.soundRecordingThreshold));
    m_soundMinimumStepper->setHidden(!s.recordOnSound);
    m_soundMinimumLabel->setHidden(!s.recordOnSound);

    m_folderLimitStepper->setValue(s.motionEventsFolderLimit);
    setEventFolderLimit(s.motionEventsFolderLimit);
    m_updating = false;
    m_imageView->setZones(s.detectMotion, grid, s.motionDetectionZoneGrids);
}

QString DetectionTabViewItemView::EventFolderLimitText(int megabytes) {
    if (megabytes < 1000)
        return QString("Limit : %1 MB").arg(static_cast<unsigned>(megabytes));
    return QString("Limit : %1 GB").arg(megabytes / 1000.0, 0, 'f', 2);
}

void DetectionTabViewItemView::setEventFolderLimit(int megabytes) {
    m_folderLimitLabel->setText(EventFolderLimitText(megabytes));
}

void DetectionTabViewItemView::detectionSettingChanged() {
    const int camera = selectedCameraIndex();
    CameraSettings s = model().ReadCamera(camera);
    s.detectMotion = m_enableMotionDetection->isChecked();
    s.motionDetectionSensitivity = m_motionSensitivity->value();
    s.notifyOnMotion = m_sendMotionNotifications->isChecked();
    s.motionNotificationThreshold = m_motionThresholdStepper->value();
    s.sendAppleWatchAlerts = m_sendAppleWatchAlerts->isChecked();
    s.recordOnMotion = m_recordOnMotion->isChecked();
    s.motionRecordingThreshold = m_motionMinimumStepper->value();
    const int grid = m_gridSizeStepper->value();
    s.motionDetectionZoneGridSize = m_enableDetectionZones->isChecked() ? grid : -grid;
    s.detectSound = m_enableSoundDetection->isChecked();
    s.soundDetectionSensitivity = m_soundSensitivity->value();
    s.notifyOnSound = m_sendSoundNotifications->isChecked();
    s.soundNotificationThreshold = m_soundThresholdStepper->value();
    s.recordOnSound = m_recordOnSound->isChecked();
    s.soundRecordingThreshold = m_soundMinimumStepper->value();
    s.motionEventsFolderLimit = m_folderLimitStepper->value();
    model().SaveCamera(camera, s, kTagNotSet);
    reloadDetectionSettings();
    model().SetSettingsChanged(camera);
}

void DetectionTabViewItemView::enableDisableAllDetectionZones(bool disableAll) {
    const int camera = selectedCameraIndex();
    CameraSettings s = model().ReadCamera(camera);
    const int n = s.motionDetectionZoneGridSize;
    if (n < MyImageView::kMinGridSize || n > MyImageView::kMaxGridSize)
        return;
    std::vector<int32_t> cells;
    if (disableAll) {
        for (int32_t cell = 0; cell < n * n; ++cell) cells.push_back(cell);
    }
    if (MotionZoneGrid* entry = MyImageView::GridEntry(s.motionDetectionZoneGrids, n))
        entry->disabledZones = std::move(cells);
    else
        s.motionDetectionZoneGrids.push_back({n, std::move(cells)});
    model().SaveCamera(camera, s, kTagAllZones);
    m_imageView->setZones(s.detectMotion, n, s.motionDetectionZoneGrids);
    model().SetSettingsChanged(camera);
}

void DetectionTabViewItemView::viewEventsFolder() {
    m_opener.OpenFolder(QString::fromStdString(model().EventsFolderPath(selectedCameraIndex())));
}

void DetectionTabViewItemView::changeEventsFolder() {
    const int camera = selectedCameraIndex();
    const CameraSettings before = model().ReadCamera(camera);
    const std::optional<QString> chosen = m_prompter.ChooseFolder(
        "Choose the Events Folder", QString::fromStdString(before.motionEventsFolder));
    if (!chosen)
        return;
    const std::string folder = chosen->toStdString();
    // Recordings would fail later without a word: refuse the folder now.
    const std::string problem = model().EventsFolderProblem(folder);
    if (!problem.empty()) {
        Alert alert;
        alert.style = Alert::Style::Warning;
        alert.message = kFolderRefusedMessage;
        alert.informativeText =
            QString("Events cannot be written to \"%1\": %2\nThe events folder stays \"%3\".")
                .arg(*chosen, QString::fromStdString(problem),
                     QString::fromStdString(before.motionEventsFolder));
        alert.buttons = {"OK"};
        m_prompter.RunModal(alert);
        return;
    }
    // Fresh settings of the camera the action began for: the dialog may
    // have run a while.
    CameraSettings s = model().ReadCamera(camera);
    s.motionEventsFolder = folder;
    model().SaveCamera(camera, s, kTagFolder);
}

}  // namespace vyra
