/*
 * Gives the install folder as text, and the build's version as text or packed into one integer,
 * both from the same constant.
 */
#include "core/Bundle.h"

#include "BuildConfig.h"
#include "platform/AppPaths.h"

namespace vyra {

std::string GetBundlePath() {
    return AppPaths::BundlePath().string();
}

std::string GetBundleVersionString() {
    return VYRA_VERSION_STRING;
}

uint32_t GetBundleVersionNumber() {
    return ParseBundleVersionNumber(VYRA_VERSION_STRING);
}

uint32_t ParseBundleVersionNumber(std::string_view version) {
    uint32_t parts[4] = {};
    size_t position = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (position >= version.size() || version[position] != '.')
                break;
            ++position;
        }
        const size_t start = position;
        uint32_t value = 0;
        for (; position < version.size() && version[position] >= '0' && version[position] <= '9';
             ++position) {
            value = value * 10 + static_cast<uint32_t>(version[position] - '0');
        }
        // No digit was read, so this part and the later ones stay 0: "1.2.x" gives 0x01020000.
        if (position == start)
            break;
        parts[i] = value;
    }
    return parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
}

}  // namespace vyra
