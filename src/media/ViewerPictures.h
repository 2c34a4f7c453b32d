// The pictures a camera's viewers were given of one frame: the JPEG decoded
// and the frame brought down to each line count asked for, so the viewers
// of a camera share one decode per new frame and one scaling per size.
// Entries of an older frame are replaced by the first of a newer one.
//
// A plain record inside a FrameSlot, used under the slot's lock; the
// pictures are shared and immutable, so they are read after the lock is
// released.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "media/PixelBuffer.h"

namespace vyra {

class ViewerPictures {
public:
    using Picture = std::shared_ptr<const PixelBuffer>;

    // The decoded JPEG of frame counter, or null.
    Picture Decoded(int32_t counter) const;
    void SetDecoded(int32_t counter, Picture picture);
    // The picture of frame counter at lines, or null.
    Picture AtLines(int32_t counter, int lines) const;
    void SetAtLines(int32_t counter, int lines, Picture picture);

private:
    // Entries of counter from now on.
    void Follow(int32_t counter);

    int32_t m_counter = 0;
    Picture m_decoded;
    std::vector<std::pair<int, Picture>> m_atLines;
};

}  // namespace vyra
