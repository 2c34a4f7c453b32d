// The Detection tab's zone editor: the live preview with the detection-zone
// grid of the selected camera drawn over it, and a click that switches the
// clicked cell on or off in the camera's settings.
//
// Cells are numbered row x N + column from the top left. Their geometry: W x
// H the view, cell width W / N and height H / N; with an image whose aspect a
// differs from W / H, height W / a / N from a top offset (H - W / a) / 2, so
// the grid covers the image letterboxed across the full width. A switched-off
// cell is crossed in near-white, a cell in force is framed and filled in red
// at 0.3. Only N from 2 to 16 is drawn and edited (cell numbers travel to
// viewers as one byte).
//
// Threads: main thread only.
#pragma once

#include <QRectF>
#include <QSize>
#include <optional>
#include <vector>

#include "app/PreferencesModel.h"
#include "ui/ImageView.h"

class QPainter;

namespace vyra {

class MyImageView final : public ImageView {
    Q_OBJECT

public:
    static constexpr int kMinGridSize = 2;
    static constexpr int kMaxGridSize = 16;

    // The model must outlive the view.
    explicit MyImageView(PreferencesModel& model, QWidget* parent = nullptr);

    // What the grid shows; the tab sets it from the selected camera's
    // settings whenever it reloads them.
    void setZones(bool detectMotion, int gridSize, std::vector<MotionZoneGrid> grids);

    // The cell rectangle in view coordinates, for a view of the given size
    // showing an image of the given size (empty: none).
    static QRectF CellRect(const QSizeF& view, const QSize& image, int gridSize, int row,
                           int column);
    // The first cell, rows first, that holds point; nullopt outside every
    // cell or for a size outside 2..16.
    static std::optional<int> CellAt(const QSizeF& view, const QSize& image, int gridSize,
                                     const QPointF& point);

    // Switches the cell at point for the selected camera, as a click does.
    void toggleCellAt(const QPointF& point);
    // The entry of grids for gridSize; null when there is none.
    static MotionZoneGrid* GridEntry(std::vector<MotionZoneGrid>& grids, int gridSize);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void DrawGrid(QPainter& painter) const;

    PreferencesModel& m_model;
    bool m_detectMotion = false;
    int m_gridSize = 0;
    std::vector<MotionZoneGrid> m_grids;
};

}  // namespace vyra
