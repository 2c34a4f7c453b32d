#include "ui/CameraTabViewItemView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/DeviceChangeNotifier.h"
#include "ui/ImageView.h"

namespace vyra {
namespace {

constexpr const char* kTagText = "controlTextDidChange";
constexpr const char* kTagSetting = "cameraSettingChanged";
constexpr const char* kTagKind = "didSelectTabViewItem";
constexpr const char* kTagVideo = "videoInputChanged";
constexpr const char* kTagAudio = "audioInputChanged";
constexpr const char* kTagNotSet = "Caller Not Set";

constexpr const char* kUsbItemLabel = "Local Camera";
constexpr const char* kIpItemLabel = "Network Camera";
constexpr const char* kStreamKindLabels[CameraTabViewItemView::kStreamKindRows] = {
    "MJPEG stream (HTTP)", "One JPEG image per request (HTTP)", "RTSP stream"};

// The device list item: "%d - %@" with the position from 1.
QString DeviceItemText(int position, const QString& name) {
    return QString("%1 - %2").arg(position).arg(name);
}

// Replaces the list's items by the devices, "%d - %@" from 1, each
// representing its unique ID.
void FillDeviceList(QComboBox* list, const std::vector<PreferencesModel::Device>& devices) {
    list->clear();
    for (size_t i = 0; i < devices.size(); ++i)
        list->addItem(
            DeviceItemText(static_cast<int>(i) + 1, QString::fromStdString(devices[i].name)),
            QString::fromStdString(devices[i].uniqueID));
}

QLineEdit* NewTextField(QWidget* parent, bool secure = false) {
    auto* field = new QLineEdit(parent);
    if (secure)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

// The device in the list with that ID.
std::optional<PreferencesModel::Device> FindDevice(
    const std::vector<PreferencesModel::Device>& devices, const std::string& uniqueID) {
    for (const PreferencesModel::Device& device : devices) {
        if (device.uniqueID == uniqueID)
            return device;
    }
    return std::nullopt;
}

}  // namespace

CameraTabViewItemView::CameraTabViewItemView(PreferencesModel& model, QWidget* parent)
    : BaseNotificationObserverView(model, parent) {
    setObjectName("Camera");
    Build();
    m_deviceChanges = new DeviceChangeNotifier(model, this);
}

void CameraTabViewItemView::Build() {
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(12, 12, 12, 12);
    columns->setSpacing(16);

    auto* form = new QVBoxLayout;
    auto* account = new QFormLayout;
    m_cameraDescription = NewTextField(this);
    m_cameraDescription->setMaxLength(CameraSettings::kDescriptionMaxCodePoints);
    m_login = NewTextField(this);
    m_password = NewTextField(this, true);
    account->addRow("Description:", m_cameraDescription);
    account->addRow("Viewer Login:", m_login);
    account->addRow("Viewer Password:", m_password);
    form->addLayout(account);

    m_tabView = new QTabWidget(this);
    m_usbTabViewItem = BuildUsbItem();
    m_ipTabViewItem = BuildIpItem();
    m_tabView->addTab(m_usbTabViewItem, kUsbItemLabel);
    m_tabView->addTab(m_ipTabViewItem, kIpItemLabel);
    form->addWidget(m_tabView);

    auto* options = new QFormLayout;
    m_highResolution = new QCheckBox("High resolution recording", this);
    options->addRow(m_highResolution);
    m_thumbnailSortOrderIndex = new QComboBox(this);
    for (int item = 1; item <= kSortOrderItems; ++item)
        m_thumbnailSortOrderIndex->addItem(QString::number(item));
    options->addRow("Sort Order:", m_thumbnailSortOrderIndex);
    form->addLayout(options);
    form->addStretch(1);
    columns->addLayout(form, 1);

    auto* box = new QWidget(this);
    box->setFixedSize(ImageView::kBoxWidth, ImageView::kBoxHeight);
    m_imageView = new ImageView(box);
    auto* preview = new QVBoxLayout;
    preview->addWidget(box);
    preview->addStretch(1);
    columns->addLayout(preview);

    for (QLineEdit* field :
         {m_cameraDescription, m_login, m_password, m_ipCameraUrl, m_ipCameraLogin, m_ipCameraPass})
        connect(field, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    connect(m_widescreen, &QCheckBox::clicked, this, [this] { cameraSettingChanged(); });
    connect(m_highResolution, &QCheckBox::clicked, this, [this] { cameraSettingChanged(); });
    connect(m_ipCameraType, &QButtonGroup::idClicked, this, [this] { cameraSettingChanged(); });
    connect(m_thumbnailSortOrderIndex, &QComboBox::activated, this,
            [this] { cameraSettingChanged(); });
    connect(m_videoDropDownList, &QComboBox::activated, this, [this] { videoInputChanged(); });
    connect(m_audioDropDownList, &QComboBox::activated, this, [this] { audioInputChanged(); });
    connect(m_tabView, &QTabWidget::currentChanged, this, [this] {
        if (!m_updating)
            tabViewDidSelectTabViewItem();
    });
}

QWidget* CameraTabViewItemView::BuildUsbItem() {
    auto* item = new QWidget;
    auto* layout = new QFormLayout(item);
    m_videoDropDownList = new QComboBox(item);
    m_audioDropDownList = new QComboBox(item);
    for (QComboBox* list : {m_videoDropDownList, m_audioDropDownList})
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_widescreen = new QCheckBox("Widescreen (16:9)", item);
    layout->addRow("Video:", m_videoDropDownList);
    layout->addRow("Audio:", m_audioDropDownList);
    layout->addRow(m_widescreen);
    return item;
}

QWidget* CameraTabViewItemView::BuildIpItem() {
    auto* item = new QWidget;
    auto* layout = new QFormLayout(item);
    m_ipCameraUrl = NewTextField(item);
    m_ipCameraUrl->setPlaceholderText("http://camera.local/video.cgi");
    m_ipCameraLogin = NewTextField(item);
    m_ipCameraPass = NewTextField(item, true);
    layout->addRow("URL:", m_ipCameraUrl);
    layout->addRow("Login:", m_ipCameraLogin);
    layout->addRow("Password:", m_ipCameraPass);
    m_ipCameraType = new QButtonGroup(item);
    auto* kinds = new QVBoxLayout;
    for (int row = 0; row < kStreamKindRows; ++row) {
        auto* button = new QRadioButton(kStreamKindLabels[row], item);
        m_ipCameraType->addButton(button, row);
        kinds->addWidget(button);
    }
    layout->addRow("Stream:", kinds);
    m_ipCameraErrorMessage = new QLabel(item);
    // The camera's own words: never rich text.
    m_ipCameraErrorMessage->setTextFormat(Qt::PlainText);
    m_ipCameraErrorMessage->setWordWrap(true);
    m_ipCameraErrorMessage->setStyleSheet("color: #b00020;");
    layout->addRow(m_ipCameraErrorMessage);
    return item;
}

void CameraTabViewItemView::viewWillMoveToSuperview(bool intoSuperview) {
    BaseNotificationObserverView::viewWillMoveToSuperview(intoSuperview);
    if (!intoSuperview)
        return;
    registerForNotifications();
    reloadView();
}

void CameraTabViewItemView::registerForNotifications() {
    addObserver(kReceivedVideoFrameNotification, [this](const Notification& notification) {
        const std::optional<int> index = NotifiedCameraIndex(notification);
        if (window()->isVisible() && !m_enabled && index && *index == selectedCameraIndex())
            ShowPreview(*index);
    });
    auto devicesChanged = [this](const Notification& notification) {
        if (!m_enabled)
            return;
        if (notification.Bool(kCaptureDeviceVideoAvailableKey).value_or(false))
            reloadVideoDropDownList();
        if (notification.Bool(kCaptureDeviceAudioAvailableKey).value_or(false))
            reloadAudioDropDownList();
    };
    addObserver(kCaptureDeviceWasConnectedNotification, devicesChanged);
    addObserver(kCaptureDeviceWasDisconnectedNotification, devicesChanged);
    addObserver(kProbedUrlUpdatedNotification, [this](const Notification&) {
        if (window()->isVisible() && !m_enabled)
            reloadView();
    });
    addObserver(kReceivedNetworkCameraErrorNotification, [this](const Notification& notification) {
        const std::optional<int> index = NotifiedCameraIndex(notification);
        if (!m_enabled && index && *index == selectedCameraIndex())
            m_ipCameraErrorMessage->setText(
                QString::fromStdString(model().NetworkCameraError(*index)));
    });
}

int CameraTabViewItemView::selectedCameraIndex() const {
    return model().SelectedCamera();
}

void CameraTabViewItemView::Save(int index, const CameraSettings& settings, const char* callerTag) {
    model().SaveCamera(index, settings, callerTag);
}

void CameraTabViewItemView::ShowPreview(int index) {
    m_imageView->showPreview(model(), index);
}

std::optional<PreferencesModel::Device> CameraTabViewItemView::CameraVideoDevice(
    const CameraSettings& settings) {
    return model().VideoDeviceOrDefault(settings.lastVideoID);
}

void CameraTabViewItemView::SelectInnerItem(QWidget* item) {
    const int position = m_tabView->indexOf(item);
    if (position >= 0)
        m_tabView->setCurrentIndex(position);
}

void CameraTabViewItemView::EnsureBothInnerItems() {
    if (m_tabView->indexOf(m_usbTabViewItem) < 0)
        m_tabView->insertTab(0, m_usbTabViewItem, kUsbItemLabel);
    if (m_tabView->indexOf(m_ipTabViewItem) < 0)
        m_tabView->addTab(m_ipTabViewItem, kIpItemLabel);
}

void CameraTabViewItemView::reloadView() {
    const bool wasUpdating = m_updating;
    m_updating = true;
    m_imageView->setImage(QImage());
    const int camera = selectedCameraIndex();
    const CameraSettings settings = model().ReadCamera(camera);
    m_cameraDescription->setText(QString::fromStdString(settings.description));

    if (m_enabled) {
        SelectInnerItem(settings.type != 0 ? m_ipTabViewItem : m_usbTabViewItem);
    } else {
        // Only the shown kind is present while the sources run.
        const bool showsUsb = m_tabView->indexOf(m_usbTabViewItem) >= 0;
        if (showsUsb && settings.type == 1) {
            m_tabView->removeTab(m_tabView->indexOf(m_usbTabViewItem));
            m_tabView->addTab(m_ipTabViewItem, kIpItemLabel);
        } else if (!showsUsb && settings.type == 0) {
            m_tabView->removeTab(m_tabView->indexOf(m_ipTabViewItem));
            m_tabView->addTab(m_usbTabViewItem, kUsbItemLabel);
        }
    }
    m_updating = wasUpdating;

    if (m_enabled) {
        reloadVideoDropDownList();
        reloadAudioDropDownList();
    } else {
        selectVideoCaptureDeviceWithCameraIndex(camera, false);
        selectAudioCaptureDeviceWithCameraIndex(camera);
    }

    // Fresh settings: the device lists may have saved a device change.
    const CameraSettings current = model().ReadCamera(camera);
    m_ipCameraUrl->setText(QString::fromStdString(current.mjpegURL));
    m_ipCameraLogin->setText(QString::fromStdString(current.mjpegLogin));
    m_ipCameraPass->setText(QString::fromStdString(current.mjpegPass));
    const int row = current.mjpegType == 0 ? 0 : current.mjpegType == 1 ? 1 : 2;
    m_ipCameraType->button(row)->setChecked(true);
    m_login->setText(QString::fromStdString(current.login));
    m_password->setText(QString::fromStdString(current.password));
    m_highResolution->setChecked(current.highRes);
    m_thumbnailSortOrderIndex->setCurrentIndex(
        current.sortOrderIndex < 1 ? 0 : current.sortOrderIndex - 1);
    m_ipCameraErrorMessage->setText(QString::fromStdString(model().NetworkCameraError(camera)));
}

void CameraTabViewItemView::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled) {
        m_ipCameraErrorMessage->clear();
        if (QWidget* focused = window()->focusWidget())
            focused->clearFocus();
    }
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_cameraDescription, m_videoDropDownList, m_audioDropDownList, m_ipCameraUrl,
             m_ipCameraLogin, m_ipCameraPass, m_login, m_password, m_highResolution,
             m_thumbnailSortOrderIndex})
        control->setEnabled(enabled);
    for (QAbstractButton* button : m_ipCameraType->buttons()) button->setEnabled(enabled);
    const CameraSettings settings = model().ReadCamera(selectedCameraIndex());
    const std::optional<PreferencesModel::Device> device = CameraVideoDevice(settings);
    m_widescreen->setEnabled(enabled && device && device->widescreen);

    m_updating = true;
    if (enabled) {
        EnsureBothInnerItems();
    } else {
        QWidget* hidden =
            m_tabView->currentWidget() == m_usbTabViewItem ? m_ipTabViewItem : m_usbTabViewItem;
        m_tabView->removeTab(m_tabView->indexOf(hidden));
    }
    m_updating = false;
    if (enabled) {
        reloadVideoDropDownList();
        reloadAudioDropDownList();
        m_imageView->setImage(QImage());
    }
}

void CameraTabViewItemView::controlTextDidChange() {
    const int camera = selectedCameraIndex();
    CameraSettings settings = model().ReadCamera(camera);
    settings.login = m_login->text().toStdString();
    settings.password = m_password->text().toStdString();
    settings.mjpegURL = m_ipCameraUrl->text().toStdString();
    settings.mjpegLogin = m_ipCameraLogin->text().toStdString();
    settings.mjpegPass = m_ipCameraPass->text().toStdString();
    settings.description = m_cameraDescription->text().toStdString();
    Save(camera, settings, kTagText);
}

void CameraTabViewItemView::cameraSettingChanged() {
    const int camera = selectedCameraIndex();
    CameraSettings settings = model().ReadCamera(camera);
    settings.lastVideoIsWidescreen = m_widescreen->isChecked();
    const int row = m_ipCameraType->checkedId();
    settings.mjpegType = row == 0 ? 0 : row == 1 ? 1 : 2;
    settings.highRes = m_highResolution->isChecked();
    settings.sortOrderIndex = m_thumbnailSortOrderIndex->currentIndex() + 1;
    Save(camera, settings, kTagSetting);
}

void CameraTabViewItemView::tabViewDidSelectTabViewItem() {
    const int camera = selectedCameraIndex();
    CameraSettings settings = model().ReadCamera(camera);
    settings.type = m_tabView->currentWidget() == m_usbTabViewItem ? 0 : 1;
    Save(camera, settings, kTagKind);
}

void CameraTabViewItemView::videoInputChanged() {
    const int camera = selectedCameraIndex();
    CameraSettings settings = model().ReadCamera(camera);
    const std::string chosen = m_videoDropDownList->currentData().toString().toStdString();
    if (const std::optional<PreferencesModel::Device> device =
            FindDevice(model().VideoDevices(), chosen)) {
        settings.lastVideoID = device->uniqueID;
        settings.lastVideoIsWidescreen = device->widescreen;
        m_widescreen->setEnabled(device->widescreen);
        m_widescreen->setChecked(device->widescreen);
    }
    Save(camera, settings, kTagVideo);
}

void CameraTabViewItemView::audioInputChanged() {
    const int camera = selectedCameraIndex();
    CameraSettings settings = model().ReadCamera(camera);
    const std::string chosen = m_audioDropDownList->currentData().toString().toStdString();
    const std::optional<PreferencesModel::Device> device =
        FindDevice(model().AudioDevices(), chosen);
    settings.lastAudioID = device ? device->uniqueID : PreferencesModel::kNoAudioID;
    Save(camera, settings, kTagAudio);
}

void CameraTabViewItemView::reloadVideoDropDownList() {
    if (!m_enabled)
        return;
    FillDeviceList(m_videoDropDownList, model().VideoDevices());
    selectVideoCaptureDeviceWithCameraIndex(selectedCameraIndex(), true);
}

void CameraTabViewItemView::selectVideoCaptureDeviceWithCameraIndex(int index,
                                                                    bool updateCameraSettings) {
    CameraSettings settings = model().ReadCamera(index);
    const std::optional<PreferencesModel::Device> device = CameraVideoDevice(settings);
    m_videoDropDownList->setCurrentIndex(
        device ? m_videoDropDownList->findData(QString::fromStdString(device->uniqueID)) : -1);
    if (updateCameraSettings && device && device->uniqueID != settings.lastVideoID) {
        settings.lastVideoID = device->uniqueID;
        settings.lastVideoIsWidescreen = device->widescreen;
        Save(index, settings, kTagNotSet);
    }
    const bool widescreen = device && device->widescreen;
    m_widescreen->setEnabled(widescreen && m_enabled);
    m_widescreen->setChecked(widescreen && settings.lastVideoIsWidescreen);
}

void CameraTabViewItemView::reloadAudioDropDownList() {
    if (!m_enabled)
        return;
    const std::vector<PreferencesModel::Device> devices = model().AudioDevices();
    FillDeviceList(m_audioDropDownList, devices);
    m_audioDropDownList->addItem(
        DeviceItemText(static_cast<int>(devices.size()) + 1, PreferencesModel::kNoAudioID),
        QString(PreferencesModel::kNoAudioID));
    selectAudioCaptureDeviceWithCameraIndex(selectedCameraIndex());
}

void CameraTabViewItemView::selectAudioCaptureDeviceWithCameraIndex(int index) {
    const CameraSettings settings = model().ReadCamera(index);
    const std::optional<PreferencesModel::Device> device =
        model().AudioDeviceOrDefault(settings.lastAudioID);
    const QString wanted =
        device ? QString::fromStdString(device->uniqueID) : QString(PreferencesModel::kNoAudioID);
    m_audioDropDownList->setCurrentIndex(m_audioDropDownList->findData(wanted));
}

}  // namespace vyra
