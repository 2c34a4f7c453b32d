/*
 * Builds the record of a virtual device from its ID and picks video formats by shape and height.
 * The choice runs in two steps: formatsWithAspectRatioWidth filters the device's formats down to
 * one ratio, then formatClosestToHeight takes the nearest of those. Both keep the device's order,
 * which therefore settles ties.
 */
#include "capture/CaptureDevice.h"

#include <cstdint>
#include <cstdlib>

namespace vyra {

std::optional<CaptureDevice> CaptureDevice::Lavfi(const std::string& uniqueID,
                                                  MediaType mediaType) {
    const std::string prefix = kLavfiPrefix;
    // The size test also turns away the bare prefix, which would leave an empty graph.
    if (uniqueID.size() <= prefix.size() || uniqueID.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    CaptureDevice device;
    device.uniqueID = uniqueID;
    device.localizedName = uniqueID;
    device.mediaType = mediaType;
    device.inputFormat = "lavfi";
    // "lavfi:sine=f=440" leaves "sine=f=440" for the input to open.
    device.url = uniqueID.substr(prefix.size());
    return device;
}

bool CaptureDevice::videoAvailable() const {
    return mediaType == MediaType::Video || mediaType == MediaType::Muxed;
}

bool CaptureDevice::audioAvailable() const {
    return mediaType == MediaType::Audio || mediaType == MediaType::Muxed;
}

bool CaptureDevice::widescreenAvailable() const {
    return !widescreenFormats().empty();
}

std::vector<CaptureDeviceFormat> CaptureDevice::formatsWithAspectRatioWidth(int ratioWidth,
                                                                            int ratioHeight) const {
    std::vector<CaptureDeviceFormat> matching;
    // ratioWidth is the divisor below; zero or less matches nothing.
    if (ratioWidth <= 0)
        return matching;
    // The division drops the fraction, so near-exact sizes match: 854 x 480 counts as 16:9, since
    // 854 * 9 / 16 is 480.375, cut to 480.
    for (const CaptureDeviceFormat& format : formats) {
        // 64-bit, so no driver-reported width overflows the product.
        if (int64_t{format.height} == int64_t{format.width} * ratioHeight / ratioWidth)
            matching.push_back(format);
    }
    return matching;
}

std::vector<CaptureDeviceFormat> CaptureDevice::widescreenFormats() const {
    return formatsWithAspectRatioWidth(16, 9);
}

std::vector<CaptureDeviceFormat> CaptureDevice::standardFormats() const {
    return formatsWithAspectRatioWidth(4, 3);
}

std::optional<CaptureDeviceFormat> CaptureDevice::formatClosestToHeight(
    int height, const std::vector<CaptureDeviceFormat>& formats) {
    const CaptureDeviceFormat* best = nullptr;
    int64_t bestDifference = 0;
    for (const CaptureDeviceFormat& format : formats) {
        const int64_t difference = std::llabs(int64_t{format.height} - height);
        // Strictly less keeps the earlier format on a tie: for 600, a 480 listed before a 720
        // wins, both being 120 away.
        if (best == nullptr || difference < bestDifference) {
            best = &format;
            bestDifference = difference;
        }
    }
    if (best == nullptr)
        return std::nullopt;
    // Returned as a copy, since best points into the caller's list, which may be a temporary as in
    // the two functions below.
    return *best;
}

std::optional<CaptureDeviceFormat> CaptureDevice::widescreenFormatClosestToHeight(
    int height) const {
    return formatClosestToHeight(height, widescreenFormats());
}

std::optional<CaptureDeviceFormat> CaptureDevice::standardFormatClosestToHeight(int height) const {
    return formatClosestToHeight(height, standardFormats());
}

}  // namespace vyra
