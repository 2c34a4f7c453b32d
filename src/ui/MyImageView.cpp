/*
 * Draws the zone grid from a local copy of the settings and edits the settings in the model.
 * CellRect is the shared geometry: DrawGrid paints with it and CellAt hit-tests with it, so a
 * click lands on the cell the user sees. A left click goes through toggleCellAt, which reads the
 * camera's record, changes one cell number, saves, and refreshes the local copy through setZones.
 */
#include "ui/MyImageView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <utility>

namespace vyra {
namespace {

// These tags go to SaveCamera and tell apart a change to an existing grid entry and the creation
// of a new one.
constexpr const char* kTagToggleInEntry = "mouseDown 1";
constexpr const char* kTagNewEntry = "mouseDown 2";

const QColor kCrossColor = QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f);
const QColor kZoneFill(255, 0, 0, 77);  // red at 0.3

// Lines thinner than a pixel (the cross is 0.5 wide, the frame 0.25) are
// drawn one device pixel wide: without antialiasing a thinner stroke would
// leave gaps.
QPen HairlinePen(const QColor& colour) {
    QPen pen(colour, 0);
    pen.setCosmetic(true);
    return pen;
}

// CellRect divides by the grid size without checking it, so CellAt and paintEvent test the range
// first.
bool InGridRange(int gridSize) {
    return gridSize >= MyImageView::kMinGridSize && gridSize <= MyImageView::kMaxGridSize;
}

}  // namespace

MyImageView::MyImageView(PreferencesModel& model, QWidget* parent)
    : ImageView(parent), m_model(model) {}

void MyImageView::setZones(bool detectMotion, int gridSize, std::vector<MotionZoneGrid> grids) {
    m_detectMotion = detectMotion;
    m_gridSize = gridSize;
    m_grids = std::move(grids);
    update();
}

QRectF MyImageView::CellRect(const QSizeF& view, const QSize& image, int gridSize, int row,
                             int column) {
    const double n = gridSize;
    const double w = view.width() / n;
    double h = view.height() / n;
    double top = 0;
    if (!image.isEmpty()) {
        const double aspect = static_cast<double>(image.width()) / image.height();
        if (aspect != view.width() / view.height()) {
            h = w / aspect;
            top = (view.height() - view.width() / aspect) / 2;
        }
    }
    return QRectF(column * w, row * h + top, w, h);
}

// With a 432 x 324 view, no image and N = 4, the point (250, 100) falls in row 1, column 2, which
// is cell 6.
std::optional<int> MyImageView::CellAt(const QSizeF& view, const QSize& image, int gridSize,
                                       const QPointF& point) {
    if (!InGridRange(gridSize))
        return std::nullopt;
    for (int row = 0; row < gridSize; ++row) {
        for (int column = 0; column < gridSize; ++column) {
            const QRectF cell = CellRect(view, image, gridSize, row, column);
            // Half-open, so a point on a shared edge belongs to one cell.
            if (point.x() >= cell.left() && point.x() < cell.right() && point.y() >= cell.top() &&
                point.y() < cell.bottom())
                return row * gridSize + column;
        }
    }
    return std::nullopt;
}

// The pointer leads into the given vector, so adding or removing entries can invalidate it. If
// several entries share a size, the first one is used.
MotionZoneGrid* MyImageView::GridEntry(std::vector<MotionZoneGrid>& grids, int gridSize) {
    const auto found =
        std::find_if(grids.begin(), grids.end(),
                     [gridSize](const MotionZoneGrid& g) { return g.gridSize == gridSize; });
    return found == grids.end() ? nullptr : &*found;
}

// The grid size comes from the freshly read record, not from m_gridSize, so the edit fits what is
// stored even if the view has not been reloaded.
void MyImageView::toggleCellAt(const QPointF& point) {
    const int camera = m_model.SelectedCamera();
    CameraSettings settings = m_model.ReadCamera(camera);
    const int n = settings.motionDetectionZoneGridSize;
    const std::optional<int> cell = CellAt(size(), image().size(), n, point);
    if (!cell)
        return;
    const char* tag = kTagToggleInEntry;
    if (MotionZoneGrid* entry = GridEntry(settings.motionDetectionZoneGrids, n)) {
        // The list holds the cells that are off: clicking cell 6 turns {2, 9} into {2, 6, 9}, and
        // clicking it again restores {2, 9}.
        std::vector<int32_t>& zones = entry->disabledZones;
        // Lists stored by others need not be sorted: look through all of it.
        const auto found = std::find(zones.begin(), zones.end(), *cell);
        if (found != zones.end())
            zones.erase(found);
        else
            zones.insert(std::lower_bound(zones.begin(), zones.end(), *cell), *cell);
    } else {
        // No entry for this size means every cell is in force, so the first click creates one with
        // just the clicked cell off.
        settings.motionDetectionZoneGrids.push_back({n, {*cell}});
        tag = kTagNewEntry;
    }
    m_model.SaveCamera(camera, settings, tag);
    // Repaints from the edited record at once. The changed flag follows the save, so a reload it
    // prompts can find the new record.
    setZones(settings.detectMotion, n, settings.motionDetectionZoneGrids);
    m_model.SetSettingsChanged(camera);
}

void MyImageView::paintEvent(QPaintEvent* event) {
    // The base class paints first so the grid lies on top, and its painter has ended before the
    // second one opens on this widget.
    ImageView::paintEvent(event);
    if (!m_detectMotion || !InGridRange(m_gridSize))
        return;
    QPainter painter(this);
    DrawGrid(painter);
}

void MyImageView::DrawGrid(QPainter& painter) const {
    const auto entry =
        std::find_if(m_grids.begin(), m_grids.end(),
                     [this](const MotionZoneGrid& g) { return g.gridSize == m_gridSize; });
    // A named empty list, so that the reference below stays valid throughout the loops when this
    // size has no entry.
    const std::vector<int32_t> none;
    const std::vector<int32_t>& disabled = entry != m_grids.end() ? entry->disabledZones : none;
    const QPen cross = HairlinePen(kCrossColor);
    const QPen frame = HairlinePen(Qt::red);
    for (int row = 0; row < m_gridSize; ++row) {
        for (int column = 0; column < m_gridSize; ++column) {
            const QRectF cell = CellRect(size(), image().size(), m_gridSize, row, column);
            const int number = row * m_gridSize + column;
            if (std::find(disabled.begin(), disabled.end(), number) != disabled.end()) {
                QPainterPath path;
                path.addRect(cell);
                path.moveTo(cell.topLeft());
                path.lineTo(cell.bottomRight());
                path.moveTo(cell.topRight());
                path.lineTo(cell.bottomLeft());
                painter.strokePath(path, cross);
            } else {
                painter.setPen(frame);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(cell);
                painter.fillRect(cell, kZoneFill);
            }
        }
    }
}

void MyImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        ImageView::mousePressEvent(event);
        return;
    }
    toggleCellAt(event->position());
}

}  // namespace vyra
