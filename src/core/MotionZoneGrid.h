// The switched-off motion detection cells of one grid size. A camera keeps
// one entry per grid size it has used, so going back to a size restores its
// zones. A plain value carried inside CameraSettings; not synchronised.
#pragma once

#include <cstdint>
#include <vector>

namespace vyra {

struct MotionZoneGrid {
    int32_t gridSize = 0;
    std::vector<int32_t> disabledZones;  // cell numbers

    bool operator==(const MotionZoneGrid& other) const = default;
};

}  // namespace vyra
