// A picture view for the live preview: draws its image scaled to fit its
// frame (aspect kept, centred), and fits its own frame to the image's aspect
// inside a 432 x 324 box, keeping the frame's horizontal centre and top edge
// (resizeToFitImage). The view is placed by hand in its box, not by a layout.
//
// Threads: main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <optional>

#include "app/PreferencesModel.h"

namespace vyra {

class ImageView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBoxWidth = 432;
    static constexpr int kBoxHeight = 324;

    explicit ImageView(QWidget* parent = nullptr);

    // A null image clears the view.
    void setImage(QImage image);
    const QImage& image() const { return m_image; }
    void resizeToFitImage();

    // The model's preview of the camera, fitted (resizeToFitImage); the
    // view is cleared when the camera has no picture.
    void showPreview(PreferencesModel& model, int cameraIndex);

    // The picture of a preview; null when its bytes do not make one.
    static QImage FromPreview(const PreferencesModel::PreviewImage& preview);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Where the image is drawn: the frame, letterboxed or pillarboxed to its aspect.
    QRectF ImageRect() const;

private:
    QImage m_image;
};

}  // namespace vyra
