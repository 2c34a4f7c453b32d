/*
 * Turns a fixed table of paths into the list a reader walks when it has to guess where a camera
 * serves images. Construction fetches or takes the credentials, builds the rows and rewinds the
 * cursor; after that, calls to Next step through them until an empty path comes back.
 */
#include "capture/KnownCameraUrlPaths.h"

#include <algorithm>
#include <utility>

#include "core/SettingsStore.h"

namespace vyra {

namespace {

constexpr int32_t S = KnownCameraUrlPath::kKindStream;
constexpr int32_t J = KnownCameraUrlPath::kKindSingle;
constexpr int32_t U = KnownCameraUrlPath::kKindUnmarked;

// Roughly: streams first, since one connection then serves many images; paths
// of unknown kind; single-image paths last. "/live/mjpeg" and "/image.cgi"
// appear with both kinds: vendors disagree on what they serve there.
struct Row {
    // Null marks the one row whose path is put together at run time.
    const char* path;
    int32_t kind;
};
// Position matters: rows are handed out from top to bottom. The same path may stand twice if its
// kind differs, and then comes up once for each kind.
constexpr Row kRows[] = {
    {"/cgi/mjpg/mjpg.cgi", S},
    {"/video.cgi", S},
    {"/mjpeg.cgi", S},
    {"/cgi/mjpg/mjpeg.cgi", S},
    {"/cgi/jpg/image.cgi", J},
    {"/goform/capture", J},
    {"/snapshot.cgi", J},
    {"/tmpfs/auto.jpg", J},
    {"/img/video.mjpeg", S},
    {"/img/mjpeg.jpg", S},
    {"/img/snapshot.cgi?size=2", J},
    {"/video.mjpg", S},
    {"/img/mjpeg.cgi", S},
    {"/live/mjpeg", S},
    {"/videostream.cgi", S},
    {"/image.jpg?type=motion", S},
    {"/axis-cgi/mjpg/video.cgi", S},
    {"/cgi-bin/mjpeg", S},
    {"/-wvhttp-01-/GetOneShot?frame_count=no_limit&image_size=320x240", S},
    {"/capture/ch1.mjpg", S},
    {"/video/mjpg.cgi", S},
    {"/mjpg/video.mjpg", S},
    {"/video.mjpeg", S},
    {nullptr, S},  // the snapshot path with stored credentials, see Build
    {"/image.cgi", S},
    {"/user/videostream.cgi", S},
    {"/nphMotionJpeg?Resolution=320x240&Quality=Standard", S},
    {"/mjpg/video.cgi", S},
    {"/cgi-bin/Stream?Video", S},
    {"/video?submenu=mjpg", S},
    {"/goform/video2", S},
    {"/stream.jpg", S},
    {"/dms", U},
    {"/GetData.cgi?Status=1", U},
    {"/cgi-bin/fwstream.cgi", U},
    {"/GetStream.cgi", U},
    {"/cgi-bin/getstream.cgi", U},
    {"/GetData.cgi", U},
    {"/cgi-bin/cameraid?UID=", U},
    {"/cgi-bin/video.jpg", J},
    {"/mjpg/1/video.mjpg", J},
    {"/image", J},
    {"/image.jpg", J},
    {"/image.cgi", J},
    {"/snap.jpg", J},
    {"/-wvhttp-01-/GetLiveImage", J},
    {"/img/video.jpg", J},
    {"/IMAGE.jpg", J},
    {"/cgi-bin/viewer/video.jpg", J},
    {"/snapshot.jpg", J},
    {"/jpg/image.jpg", J},
    {"/images/webcam.jpg", J},
    {"/cgi-bin/getimage", J},
    {"/Webcam.jpg", J},
    {"/still.jpg", J},
    {"/loginfree.jpg", J},
    {"/now.jpg", J},
    {"/java.jpg", J},
    {"/cgi-usr/image", J},
    {"/getimage", J},
    {"/record/current.jpg", J},
    {"/SnapshotJPEG?Resolution=320x240", J},
    {"/cgi-bin/jpeg", J},
    {"/stream1.jpg", J},
    {"/netcam.jpg", J},
    {"/live/mjpeg", J},
    {"/Jpeg/CamImg.jpg", J},
};

// The default applies only when the store returns no value.
std::string StoredPictureCatchCredentials() {
    return SettingsStore()
        .String(KnownCameraUrlPaths::kPictureCatchCredentialsKey)
        .value_or(KnownCameraUrlPaths::kDefaultPictureCatchCredentials);
}

}  // namespace

KnownCameraUrlPaths::KnownCameraUrlPaths() : KnownCameraUrlPaths(StoredPictureCatchCredentials()) {}

KnownCameraUrlPaths::KnownCameraUrlPaths(std::string pictureCatchCredentials)
    : m_pictureCatchCredentials(std::move(pictureCatchCredentials)) {
    Build();
    Rewind();
}

// Can be run again, as it starts from an empty list, but it leaves the cursor where it was; Rewind
// starts the walk over. The credentials must be set before it runs.
void KnownCameraUrlPaths::Build() {
    m_rows.clear();
    m_rows.reserve(std::size(kRows));
    for (const Row& row : kRows) {
        // With the credentials user=a the null row becomes /PictureCatch.cgi?user=a&channel=1 and
        // keeps its place and kind.
        if (row.path != nullptr)
            m_rows.push_back({row.path, row.kind});
        else
            m_rows.push_back(
                {"/PictureCatch.cgi?" + m_pictureCatchCredentials + "&channel=1", row.kind});
    }
    // A stored credential text could make that row equal to another one.
    std::vector<KnownCameraUrlPath> unique;
    unique.reserve(m_rows.size());
    // Each row is compared with those already kept, so order is unchanged. Equality covers path
    // and kind: /image.cgi stays in both as stream and as single.
    for (KnownCameraUrlPath& row : m_rows) {
        if (std::find(unique.begin(), unique.end(), row) == unique.end())
            unique.push_back(std::move(row));
    }
    m_rows = std::move(unique);
}

KnownCameraUrlPath KnownCameraUrlPaths::Next() {
    // The cursor stays put at the end. Callers should test for the empty path, not for kind -1,
    // which real rows such as /dms carry too.
    if (m_cursor >= m_rows.size())
        return {};
    return m_rows[m_cursor++];
}

}  // namespace vyra
