// The placeholder a network camera shows while it is offline: a JPEG drawn
// for this application (resources/offline.jpg), embedded in the program at
// build time. Readers hand it to the frame hub like any frame; the hub shows
// it but neither detects motion in it nor records it. Pure functions over
// constant bytes; safe from any thread.
#pragma once

#include "core/ByteBuffer.h"

namespace vyra {

// A copy of the placeholder JPEG; empty when the build embedded none.
ByteBuffer LoadOfflineImage();

// Whether the bytes are exactly the placeholder (never for empty bytes).
// Cheap for other frames: their length differs almost always.
bool IsOfflineImage(const ByteBuffer& jpeg);

}  // namespace vyra
