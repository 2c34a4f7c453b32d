// One entry of a camera's weekly schedule: at Day / Hour / Minute local time
// the camera's four alert and recording switches take these values. A plain
// value carried inside CameraSettings; not synchronised.
#pragma once

#include <cstdint>

namespace vyra {

struct ScheduleItem {
    // -3 every day, -2 Monday to Friday, -1 Saturday and Sunday, 0..6 one
    // weekday with Sunday 0.
    int32_t day = 0;
    int32_t hour = 0;    // 0..23
    int32_t minute = 0;  // 0..59
    bool notifyOnMotion = false;
    bool recordOnMotion = false;
    bool notifyOnSound = false;
    bool recordOnSound = false;

    // Day -3..6, Hour 0..23, Minute 0..59. Compared as unsigned values, so
    // negative hours and minutes fail; the day is shifted in unsigned
    // arithmetic, which cannot overflow.
    bool IsValid() const {
        return static_cast<uint32_t>(day) + 3u <= 9u && static_cast<uint32_t>(hour) <= 23u &&
               static_cast<uint32_t>(minute) <= 59u;
    }

    bool operator==(const ScheduleItem& other) const = default;
};

}  // namespace vyra
