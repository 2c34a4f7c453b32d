// The image paths network cameras are known to serve, tried in order on the
// camera's host and port when its configured URL yields no JPEG data. Each
// MJPEG reader owns one table and walks it once; it is not shared. Used on
// the camera's network thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyra {

struct KnownCameraUrlPath {
    // What a row's path serves.
    static constexpr int32_t kKindStream = 1;     // a multipart MJPEG stream
    static constexpr int32_t kKindSingle = 0;     // one JPEG per request
    static constexpr int32_t kKindUnmarked = -1;  // unknown, tried as a stream

    std::string path;  // starts with "/", may carry a query; empty past the end
    int32_t kind = kKindUnmarked;

    bool operator==(const KnownCameraUrlPath& other) const = default;
};

class KnownCameraUrlPaths {
public:
    // The settings key (a string) of the credentials one vendor's snapshot
    // path carries in its query, and their default.
    static constexpr const char* kPictureCatchCredentialsKey = "PictureCatchCredentials";
    static constexpr const char* kDefaultPictureCatchCredentials = "username=admin&password=zopec";

    // Built with the credentials stored under kPictureCatchCredentialsKey.
    KnownCameraUrlPaths();
    explicit KnownCameraUrlPaths(std::string pictureCatchCredentials);

    // The rows in order, duplicates (same path and kind) removed, the first
    // of each kept.
    void Build();
    // The row at the cursor, which moves on; past the last row, a row with
    // an empty path and kind -1, every time.
    KnownCameraUrlPath Next();
    void Rewind() { m_cursor = 0; }

    const std::vector<KnownCameraUrlPath>& Rows() const { return m_rows; }
    size_t Cursor() const { return m_cursor; }

private:
    std::string m_pictureCatchCredentials;
    std::vector<KnownCameraUrlPath> m_rows;
    size_t m_cursor = 0;
};

}  // namespace vyra
