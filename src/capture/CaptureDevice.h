// One local capture device as a catalogue lists it: its stable unique ID
// (what a camera's "LastVideoID" / "LastAudioID" stores), its name, its media
// type, how libavdevice opens it, and its video formats in the driver's
// order, with the choice of a 4:3 or 16:9 format for a wanted height. A plain
// value record; safe to copy and read from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDeviceFormat.h"

namespace vyra {

class CaptureDevice {
public:
    enum class MediaType { Video, Audio, Muxed };

    // The prefix of a virtual device: the rest of the ID is a libavfilter
    // graph ("lavfi:testsrc2=size=640x480:rate=15", "lavfi:sine=f=440").
    static constexpr const char* kLavfiPrefix = "lavfi:";

    // A virtual device for a "lavfi:" ID; nullopt for any other ID or an
    // empty graph. It has no formats: the graph fixes size and rate.
    static std::optional<CaptureDevice> Lavfi(const std::string& uniqueID, MediaType mediaType);

    // The media type is video (audio) or muxed.
    bool videoAvailable() const;
    bool audioAvailable() const;
    bool widescreenAvailable() const;
    // A device that makes its samples as fast as they are read (lavfi), so
    // the reader paces them on their time stamps.
    bool IsVirtual() const { return inputFormat == "lavfi"; }

    // The formats, in the device's order, whose height equals width x
    // ratioHeight / ratioWidth in integer arithmetic.
    std::vector<CaptureDeviceFormat> formatsWithAspectRatioWidth(int ratioWidth,
                                                                 int ratioHeight) const;
    std::vector<CaptureDeviceFormat> widescreenFormats() const;  // 16:9
    std::vector<CaptureDeviceFormat> standardFormats() const;    // 4:3
    // The format whose height differs least from height (the earlier on a
    // tie); nullopt for an empty list.
    static std::optional<CaptureDeviceFormat> formatClosestToHeight(
        int height, const std::vector<CaptureDeviceFormat>& formats);
    std::optional<CaptureDeviceFormat> widescreenFormatClosestToHeight(int height) const;
    std::optional<CaptureDeviceFormat> standardFormatClosestToHeight(int height) const;

    bool operator==(const CaptureDevice&) const = default;

    std::string uniqueID;
    std::string localizedName;
    MediaType mediaType = MediaType::Video;
    // The libavdevice input ("v4l2", "alsa", "pulse", "lavfi") and what it
    // opens ("/dev/video0", "hw:CARD=C920,DEV=0", a filter graph).
    std::string inputFormat;
    std::string url;
    std::vector<CaptureDeviceFormat> formats;
};

}  // namespace vyra
