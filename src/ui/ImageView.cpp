/*
 * Turns the model's preview bytes into a QImage, keeps it and paints it over a dark ground.
 * showPreview runs the whole path: decode, setImage, then resizeToFitImage, which comes last
 * because it measures the stored image. Scaling happens at paint time, so the stored picture keeps
 * its own size.
 */
#include "ui/ImageView.h"

#include <QPainter>
#include <cmath>
#include <utility>

namespace vyra {
namespace {

const QColor kBackground(36, 36, 36);

}  // namespace

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    // This attribute tells Qt not to erase the background, so paintEvent must fill the whole
    // rectangle itself, even without an image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(kBoxWidth, kBoxHeight);
}

void ImageView::setImage(QImage image) {
    m_image = std::move(image);
    update();
}

void ImageView::resizeToFitImage() {
    if (m_image.isNull() || m_image.height() <= 0)
        return;
    const QRect frame = geometry();
    // Same ratio, compared exactly.
    if (int64_t{frame.width()} * m_image.height() == int64_t{m_image.width()} * frame.height())
        return;
    // The wider side relative to 4:3 takes the full box length: 1920 x 1080 gives 432 x 243, while
    // 480 x 640 gives 243 x 324.
    const double aspect = static_cast<double>(m_image.width()) / m_image.height();
    int width = kBoxWidth;
    int height = kBoxHeight;
    if (aspect >= 4.0 / 3.0)
        height = static_cast<int>(std::lround(kBoxWidth / aspect));
    else
        width = static_cast<int>(std::lround(kBoxHeight * aspect));
    const double centre = frame.x() + frame.width() / 2.0;
    setGeometry(static_cast<int>(std::lround(centre - width / 2.0)), frame.y(), width, height);
}

void ImageView::showPreview(PreferencesModel& model, int cameraIndex) {
    const std::optional<PreferencesModel::PreviewImage> preview = model.Preview(cameraIndex);
    setImage(preview ? FromPreview(*preview) : QImage());
    resizeToFitImage();
}

QImage ImageView::FromPreview(const PreferencesModel::PreviewImage& preview) {
    using Format = PreferencesModel::PreviewImage::Format;
    if (preview.format == Format::Jpeg) {
        QImage image;
        image.loadFromData(preview.bytes.data(), static_cast<int>(preview.bytes.size()), "JPG");
        return image;
    }
    // Four bytes per pixel without row padding; a shorter buffer is refused because QImage would
    // read past its end.
    const int64_t needed = int64_t{preview.width} * preview.height * 4;
    if (preview.width <= 0 || preview.height <= 0 ||
        static_cast<int64_t>(preview.bytes.size()) < needed)
        return {};
    // This constructor only borrows the bytes, so copy() is needed for the image to outlive the
    // preview.
    return QImage(preview.bytes.data(), preview.width, preview.height, preview.width * 4,
                  QImage::Format_RGBX8888)
        .copy();
}

QRectF ImageView::ImageRect() const {
    const QRectF frame(0, 0, width(), height());
    if (m_image.isNull() || frame.isEmpty())
        return frame;
    QSizeF fitted = QSizeF(m_image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    return QRectF(
        QPointF((frame.width() - fitted.width()) / 2, (frame.height() - fitted.height()) / 2),
        fitted);
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    if (m_image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(ImageRect(), m_image);
}

}  // namespace vyra
