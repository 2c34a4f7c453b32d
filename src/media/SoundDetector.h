// Sound detection: whether one audio sample is loud enough for the camera's
// sound sensitivity. Pure function; safe from any thread.
#pragma once

#include <cstdint>

#include "media/AudioSample.h"

namespace vyra {

// True when the sample is mono 32-bit float (4 bytes per frame) and its peak
// absolute value x 100 reaches 100 - sensitivity (single precision).
// Sensitivity 50 means half of full scale; 100 detects silence too.
bool DetectSoundLevel(int32_t sensitivity, const AudioSample& sample);

}  // namespace vyra
