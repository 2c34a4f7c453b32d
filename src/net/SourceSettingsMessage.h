// OP_SOURCE_SETTINGS, both directions: the camera's detection settings,
// zone grids, weekly schedule and (to the viewer) its Description. Integers
// are 32-bit big-endian, booleans one byte.
//
// Source -> viewer:
//   0 op 64 | 1 DetectMotion | 2 NotifyOnMotion | 3 RecordOnMotion
//   4 0 | 8 56 | 12 MotionDetectionSensitivity
//   16 DetectSound | 17 NotifyOnSound | 18 RecordOnSound
//   19 0 | 23 100 | 27 SoundDetectionSensitivity
//   31 MotionNotificationThreshold | 35 MotionRecordingThreshold
//   39 SoundNotificationThreshold | 43 SoundRecordingThreshold
//   47 MotionDetectionZoneGridSize | 51 LastVideoIsWidescreen
//   52 G (1 byte), G grids: GridSize 1, n 1, n zone numbers of 1 byte
//   then S (4), S items of 16: Day 4, Hour 4, Minute 4, NotifyOnMotion,
//   RecordOnMotion, NotifyOnSound, RecordOnSound (1 each)
//   then Description, NUL-terminated
// Viewer -> source: the same without the range pairs, LastVideoIsWidescreen
// and Description:
//   0 op | 1..3 motion switches | 4 motion sensitivity | 8..10 sound
//   switches | 11 sound sensitivity | 15, 19, 23, 27 thresholds |
//   31 MotionDetectionZoneGridSize | 35 G and the grids | S and the items
//
// Pure functions; safe from any thread.
#pragma once

#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"

namespace vyra {

inline constexpr uint8_t kOpSourceSettings = 64;
inline constexpr int32_t kMaxMotionSensitivity = 56;
inline constexpr int32_t kMaxSoundSensitivity = 100;
// Zone numbers travel in one byte: a grid side beyond 16 cannot be named.
inline constexpr int32_t kMaxZoneGridSize = 16;

// The message to a viewer from the camera's settings.
ByteBuffer BuildSourceSettings(const CameraSettings& settings);

// Applies a viewer's message to settings: switches, thresholds, grids and
// schedule as sent; sensitivities and the grid size only within range
// (else the stored value stays). False, with settings unchanged, when the
// message is shorter than its grids and items need.
bool ApplyViewerSourceSettings(const ByteBuffer& message, CameraSettings& settings);

}  // namespace vyra
