/*
 * Copies the embedded placeholder out and recognises it again by content.
 */
#include "media/OfflineImage.h"

#include <cstddef>
#include <cstring>

namespace vyra {

// Generated from resources/offline.jpg by src/media/CMakeLists.txt.
extern const unsigned char kOfflineImageData[];
extern const size_t kOfflineImageSize;

ByteBuffer LoadOfflineImage() {
    if (kOfflineImageSize == 0)
        return {};
    return ByteBuffer(kOfflineImageData, static_cast<unsigned>(kOfflineImageSize));
}

bool IsOfflineImage(const ByteBuffer& jpeg) {
    // Lengths are matched first so memcmp stays within both buffers; without the zero check, empty
    // input would equal an empty placeholder.
    return kOfflineImageSize != 0 && jpeg.Length() == kOfflineImageSize &&
           std::memcmp(jpeg.Data(), kOfflineImageData, kOfflineImageSize) == 0;
}

}  // namespace vyra
