#include "ui/CloudTabViewItemView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/UrlOpener.h"

namespace vyra {

CloudTabViewItemView::CloudTabViewItemView(PreferencesModel& model, UrlOpener& opener,
                                           QWidget* parent)
    : BaseNotificationObserverView(model, parent), m_opener(opener) {
    setObjectName("Cloud");
    auto* layout = new QVBoxLayout(this);
    m_enableCloud = new QCheckBox("Upload motion and sound events to the cloud", this);
    layout->addWidget(m_enableCloud);

    m_accountBox = new QGroupBox("Cloud Account", this);
    auto* account = new QFormLayout(m_accountBox);
    m_emailTextField = new QLineEdit(m_accountBox);
    m_passwordTextField = new QLineEdit(m_accountBox);
    m_passwordTextField->setEchoMode(QLineEdit::Password);
    account->addRow("E-mail:", m_emailTextField);
    account->addRow("Password:", m_passwordTextField);
    layout->addWidget(m_accountBox);

    m_uploadVideosCheckbox = new QCheckBox("Upload event videos", this);
    m_uploadImagesCheckbox = new QCheckBox("Upload event images", this);
    m_deleteImagesCheckbox =
        new QCheckBox("Remove an event's images once its video is uploaded", this);
    layout->addWidget(m_uploadVideosCheckbox);
    layout->addWidget(m_uploadImagesCheckbox);
    auto* remove = new QHBoxLayout;
    remove->setContentsMargins(20, 0, 0, 0);
    remove->addWidget(m_deleteImagesCheckbox);
    layout->addLayout(remove);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_statusLabel);
    auto* help = new QHBoxLayout;
    m_helpButton = new QPushButton("Cloud Help", this);
    help->addWidget(m_helpButton);
    help->addStretch(1);
    layout->addLayout(help);
    layout->addStretch(1);

    // User actions only: reloadView's own updates save nothing.
    for (QCheckBox* box :
         {m_enableCloud, m_uploadVideosCheckbox, m_uploadImagesCheckbox, m_deleteImagesCheckbox})
        connect(box, &QCheckBox::clicked, this, &CloudTabViewItemView::onCloudSettingsChanged);
    for (QLineEdit* field : {m_emailTextField, m_passwordTextField})
        connect(field, &QLineEdit::editingFinished, this,
                &CloudTabViewItemView::onCloudSettingsChanged);
    connect(m_helpButton, &QPushButton::clicked, this, &CloudTabViewItemView::onHelp);

    setEnabled(true);
    m_uploadErrorObserver = model.Subscribe(
        CloudUploadErrorNotification,
        [this](const Notification& notification) { cloudUploadErrorNotification(notification); });
    // The fields hold the stored settings from the start, so a start of the
    // sources before any reload saves nothing else.
    reloadView();
}

CloudTabViewItemView::~CloudTabViewItemView() = default;

void CloudTabViewItemView::viewWillMoveToSuperview(bool intoSuperview) {
    BaseNotificationObserverView::viewWillMoveToSuperview(intoSuperview);
    m_shown = intoSuperview;
}

std::string CloudTabViewItemView::Trimmed(const QString& text) {
    const auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.mid(first, last - first).toStdString();
}

void CloudTabViewItemView::onHelp() {
    m_opener.Open(QUrl(QString::fromStdString(model().WebPageUrl(kHelpPage)), QUrl::StrictMode));
}

void CloudTabViewItemView::onCloudSettingsChanged() {
    if (m_saving)
        return;
    m_saving = true;
    const int camera = SelectedCamera();
    CameraSettings settings = model().ReadCamera(camera);
    settings.cloudUploadEnabled = m_enableCloud->isChecked();
    settings.cloudEmail = Trimmed(m_emailTextField->text());
    settings.cloudPassword = Trimmed(m_passwordTextField->text());
    settings.uploadCloudVideos = m_uploadVideosCheckbox->isChecked();
    settings.uploadCloudImages = m_uploadImagesCheckbox->isChecked();
    settings.removeCloudImages = m_deleteImagesCheckbox->isChecked();
    // Viewers are not told: cloud settings never reach them.
    model().SaveCamera(camera, settings, "onCloudSettingsChanged");
    reloadView();
    m_saving = false;
}

void CloudTabViewItemView::hideSubviews(bool hide) {
    for (QWidget* view :
         {static_cast<QWidget*>(m_accountBox), static_cast<QWidget*>(m_uploadVideosCheckbox),
          static_cast<QWidget*>(m_uploadImagesCheckbox),
          static_cast<QWidget*>(m_deleteImagesCheckbox), static_cast<QWidget*>(m_helpButton),
          static_cast<QWidget*>(m_statusLabel)})
        view->setHidden(hide);
}

void CloudTabViewItemView::reloadView() {
    const int camera = SelectedCamera();
    const CameraSettings settings = model().ReadCamera(camera);
    m_enableCloud->setChecked(settings.cloudUploadEnabled);
    m_emailTextField->setText(QString::fromStdString(settings.cloudEmail));
    m_passwordTextField->setText(QString::fromStdString(settings.cloudPassword));
    m_uploadVideosCheckbox->setChecked(settings.uploadCloudVideos);
    m_uploadImagesCheckbox->setChecked(settings.uploadCloudImages);
    m_deleteImagesCheckbox->setChecked(settings.removeCloudImages);
    hideSubviews(!settings.cloudUploadEnabled);
    m_deleteImagesCheckbox->setEnabled(settings.uploadCloudVideos && settings.uploadCloudImages);
    const bool images = settings.cloudUploadEnabled && settings.uploadCloudImages;
    m_helpButton->setVisible(images);
    m_deleteImagesCheckbox->setVisible(images);
    m_statusLabel->setText(QString::fromStdString(model().CloudUploadError(camera)));
}

void CloudTabViewItemView::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled)
        onCloudSettingsChanged();
    m_emailTextField->setEnabled(enabled);
    m_passwordTextField->setEnabled(enabled);
}

void CloudTabViewItemView::cloudUploadErrorNotification(const Notification& notification) {
    if (!m_shown)
        return;
    const std::optional<int64_t> camera = notification.Int(CloudUploadErrorCameraIndexKey);
    if (!camera || *camera != SelectedCamera())
        return;
    const QString text = QString::fromStdString(model().CloudUploadError(SelectedCamera()));
    if (text != m_statusLabel->text())
        m_statusLabel->setText(text);
}

}  // namespace vyra
