/*
 * Runs CloudUploadManager against a test server that records its requests and a clock the tests
 * move by hand. Images and videos belong to an event, and events to a camera. A request refused
 * with 401 leads to a login and is sent again, so a first upload without cookies shows up as three
 * requests. The tests wait for a condition with PumpUntil or let pending work settle with Drain,
 * then read what the server recorded. Limits, pacing timers, error holds, purges and resets are
 * checked through counts and form fields.
 */
#include "cloud/CloudUploadManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "cloud/CloudTestFixture.h"
#include "cloud/CloudUploadCamera.h"
#include "cloud/CloudUploadEvent.h"
#include "events/EventIndex.h"
#include "events/WebmFileReader.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra::testing {
namespace {

using namespace std::chrono_literals;

class CloudUploadManagerTest : public CloudFixture {
protected:
    // An event whose images wait: a login keeps its session busy while
    // they arrive, so nothing goes out until checkQueue.
    std::shared_ptr<CloudUploadEvent> BusyEvent() {
        // Built directly on the manager instead of being looked up through a camera, so the test
        // holds the event and decides itself when checkQueue runs.
        auto made =
            std::make_shared<CloudUploadEvent>(*m_manager, kCamera, "hash1", "Front door", "ev");
        m_loggedIn.reset();
        made->loginWithEmail(kEmail, kPassword, [this](bool ok) { m_loggedIn = ok; });
        return made;
    }
    // Sizes are taken thumbnail first, while uploadImageData wants the image first.
    void AddImages(CloudUploadEvent& event, size_t count, size_t thumbSize = 10,
                   size_t imageSize = 20) {
        for (size_t i = 0; i < count; ++i)
            event.uploadImageData(std::string(imageSize, 'i'), std::string(thumbSize, 't'),
                                  "img" + std::to_string(i), kEmail, kPassword);
    }
    // Returns copies, so the result is a snapshot: a wait for further requests has to call this
    // again on each pass.
    std::vector<nlohmann::json> RequestsTo(const std::string& path) {
        std::vector<nlohmann::json> matching;
        for (auto& request : m_server.Requests()) {
            if (request["path"] == path)
                matching.push_back(request);
        }
        return matching;
    }
    // True as soon as no request is running, which also holds while images wait for a pacing
    // timer. Tests that need the event to be done check isFinished as well.
    bool PumpUntilFinished(CloudUploadEvent& event) {
        return PumpUntil([&] { return !event.HasRunningRequests(); });
    }

    // Empty while the login is unanswered, then its outcome. Tests wait for a value first and look
    // at it afterwards.
    std::optional<bool> m_loggedIn;
};

// The results fit a thumbnail 96 high: 640 * 96 / 480 is 128, 1280 * 96 / 720 is 170.67 and gives
// 170, 352 * 96 / 288 is 117.33 and gives 118. An empty frame must give 0 instead of dividing by
// its height.
TEST_F(CloudUploadManagerTest, ThumbnailWidthKeepsTheAspectAndIsEven) {
    EXPECT_EQ(CloudUploadManager::ThumbnailWidth(640, 480), 128);
    EXPECT_EQ(CloudUploadManager::ThumbnailWidth(1280, 720), 170);
    EXPECT_EQ(CloudUploadManager::ThumbnailWidth(352, 288), 118);
    EXPECT_EQ(CloudUploadManager::ThumbnailWidth(0, 0), 0);
}

TEST_F(CloudUploadManagerTest, FourHundredWaitingImagesGoOutIn150150And100) {
    auto event = BusyEvent();
    AddImages(*event, 400);
    ASSERT_TRUE(PumpUntil([&] { return m_loggedIn.has_value(); }));
    ASSERT_TRUE(*m_loggedIn);
    EXPECT_EQ(event->waitingImageCount(), 400u);

    event->checkQueue();
    ASSERT_TRUE(PumpUntilFinished(*event));
    // The second batch follows the first at once (none were taken before
    // the first), and starts the 60 s timer for the third.
    ASSERT_TRUE(PumpUntil([&] {
        // Both conditions are needed: the first rules out the gap between the two batches, the
        // second the time in which the second is still running.
        return RequestsTo("upload_images.php").size() == 2 && !event->HasRunningRequests();
    }));
    EXPECT_TRUE(event->hasPendingTimer());
    // One second short of the 60, where the third batch still has to stay back.
    m_clock.Advance(59s);
    Drain();
    EXPECT_EQ(RequestsTo("upload_images.php").size(), 2u);
    m_clock.Advance(1s);
    ASSERT_TRUE(PumpUntil([&] { return RequestsTo("upload_images.php").size() == 3; }));

    const auto batches = RequestsTo("upload_images.php");
    // Number of images and index of the first one: the indexes run 0, 150, 150 + 150 = 300, and
    // 400 - 300 leaves 100 for the last batch.
    const char* expected[][2] = {{"150", "0"}, {"150", "150"}, {"100", "300"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Field(batches[i], "num_images"), expected[i][0]);
        EXPECT_EQ(Field(batches[i], "first_image_index"), expected[i][1]);
        // The cookies came with the earlier login, so no batch is refused and repeated, and the
        // three entries are the three batches.
        EXPECT_EQ(batches[i]["status"], 200);
    }
    ASSERT_TRUE(PumpUntilFinished(*event));
    EXPECT_TRUE(event->isFinished());
}

// Offsets in the blob are running sums: the first thumbnail takes 1000 bytes from 0, its image
// 20000 from 1000, the second thumbnail 1100 from 21000 and its image 21000 from 22100, which ends
// at 43100.
TEST_F(CloudUploadManagerTest, ABatchBlobPlacesEachThumbnailBeforeItsImage) {
    auto event = BusyEvent();
    event->uploadImageData(std::string(20000, 'a'), std::string(1000, 'b'), "first", kEmail,
                           kPassword);
    event->uploadImageData(std::string(21000, 'c'), std::string(1100, 'd'), "second", kEmail,
                           kPassword);
    ASSERT_TRUE(PumpUntil([&] { return m_loggedIn.has_value(); }));
    event->checkQueue();
    ASSERT_TRUE(PumpUntil([&] { return RequestsTo("upload_images.php").size() == 1; }));
    const auto batch = RequestsTo("upload_images.php")[0];
    const std::vector<std::string> order = {
        "camera_hash", "camera_name", "event_name",  "num_images",  "first_image_index",
        "thumb_loc_0", "thumb_len_0", "image_loc_0", "image_len_0", "image_name_0",
        "thumb_loc_1", "thumb_len_1", "image_loc_1", "image_len_1", "image_name_1",
        "data_len",    "data"};
    EXPECT_EQ(PartNames(batch), order);
    EXPECT_EQ(Field(batch, "camera_hash"), "hash1");
    EXPECT_EQ(Field(batch, "camera_name"), "Front door");
    EXPECT_EQ(Field(batch, "thumb_loc_0"), "0");
    EXPECT_EQ(Field(batch, "image_loc_0"), "1000");
    EXPECT_EQ(Field(batch, "thumb_loc_1"), "21000");
    EXPECT_EQ(Field(batch, "image_loc_1"), "22100");
    EXPECT_EQ(Field(batch, "data_len"), "43100");
    EXPECT_EQ(Field(batch, "image_name_1"), "second");
    const auto data = Part(batch, "data");
    EXPECT_EQ(data["size"], 43100);
    EXPECT_EQ(data["filename"], "data");
    EXPECT_EQ(data["content_type"], "application/octet-stream");
}

TEST_F(CloudUploadManagerTest, ImagesGoOutAloneUntilTenThenThePacingTimerHolds) {
    // Through the manager, as the recorder's sink hands them over.
    for (int i = 0; i < 12; ++i) {
        m_manager->uploadImageData("image", "thumb", "hash1", "Cam", "ev", "img", kEmail, kPassword,
                                   kCamera);
        // Each image is waited out before the next is handed over, so no two can share a batch.
        // The event is looked up on each pass because it may not exist yet on the first.
        ASSERT_TRUE(PumpUntil([&] {
            auto event = m_manager->cameraWithIndex(kCamera)->eventWithName("ev");
            return event != nullptr && !event->HasRunningRequests() &&
                   event->totalImageUploadCount() == static_cast<uint64_t>(i + 1);
        }));
    }
    auto event = m_manager->cameraWithIndex(kCamera)->eventWithName("ev");
    // Sent with 11 taken before: a 5 s timer paces the next batch.
    EXPECT_TRUE(event->hasPendingTimer());
    m_manager->uploadImageData("image", "thumb", "hash1", "Cam", "ev", "img", kEmail, kPassword,
                               kCamera);
    Drain();
    EXPECT_EQ(event->waitingImageCount(), 1u);
    // The two advances test the 5 s from both sides: the image still waits at 4900 ms and leaves
    // at 5000 ms.
    m_clock.Advance(4900ms);
    Drain();
    EXPECT_EQ(event->waitingImageCount(), 1u);
    m_clock.Advance(100ms);
    Drain();
    EXPECT_EQ(event->waitingImageCount(), 0u);
    EXPECT_EQ(event->totalImageUploadCount(), 13u);
    ASSERT_TRUE(PumpUntilFinished(*event));
    // Each single image carried its own event-wide index.
    const auto batches = RequestsTo("upload_images.php");
    // The thirteenth image has index 12. The list is read from its end because the first image was
    // refused without cookies and repeated, so list positions run one ahead of the images.
    EXPECT_EQ(Field(batches.back(), "first_image_index"), "12");
}

TEST_F(CloudUploadManagerTest, MoreThan500WaitingImagesAreDropped) {
    auto event = BusyEvent();
    // One image more than the queue holds, with one-byte contents to keep the test small.
    AddImages(*event, 501, 1, 1);
    EXPECT_EQ(event->waitingImageCount(), 500u);
    // The login is still running and its callback writes to the fixture, so it is awaited before
    // the test ends.
    ASSERT_TRUE(PumpUntil([&] { return m_loggedIn.has_value(); }));
}

class VideoUploadTest : public CloudUploadManagerTest {
protected:
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on return. The name is fixed, so a second call in the same test would overwrite the first
    // video.
    std::string MakeVideo(size_t size) {
        const std::string path = m_folder.Path().string() + "/2024-01-01_10.00.00.webm";
        std::ofstream(path, std::ios::binary) << std::string(size, 'v');
        return path;
    }
    // These values come back as form fields: 42 as seconds, true as delete_images 1, and the
    // string lengths 5 and 7 as thumb_len and ped_len.
    void UploadVideo(const std::string& path) {
        m_manager->uploadVideoFile(path, "THUMB", "PEDDATA", "hash1", "Cam", "ev", 42, true, kEmail,
                                   kPassword, kCamera);
    }
    test::TempFolder m_folder{"vyra-cloud-video"};
};

TEST_F(VideoUploadTest, TheVideoIsSentFromTheFileOpenedWhenQueued) {
    const std::string path = MakeVideo(5000);
    UploadVideo(path);
    // A trim or delete between queueing and sending.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] {
        auto uploads = RequestsTo("upload_video.php");
        return !uploads.empty() && uploads.back()["status"] == 200;
    }));
    Drain();
    const auto upload = RequestsTo("upload_video.php").back();
    const std::vector<std::string> order = {
        "video",   "thumb_ped", "camera_hash", "camera_name", "event_name",
        "seconds", "thumb_len", "ped_len",     "video_len",   "delete_images"};
    EXPECT_EQ(PartNames(upload), order);
    const auto video = Part(upload, "video");
    EXPECT_EQ(video["size"], 5000);
    EXPECT_EQ(video["filename"], "2024-01-01_10.00.00.webm");
    EXPECT_EQ(video["content_type"], "video/webm");
    const auto thumbPed = Part(upload, "thumb_ped");
    // Thumbnail and ped share one part without a separator, so thumb_len and ped_len are what
    // tells a reader where to split it.
    std::ifstream stored(thumbPed["stored"].get<std::string>(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "THUMBPEDDATA");
    EXPECT_EQ(Field(upload, "seconds"), "42");
    EXPECT_EQ(Field(upload, "thumb_len"), "5");
    EXPECT_EQ(Field(upload, "ped_len"), "7");
    EXPECT_EQ(Field(upload, "video_len"), "5000");
    EXPECT_EQ(Field(upload, "delete_images"), "1");
    EXPECT_EQ(CameraStatusBridge::CloudUploadError(kCamera), "");
}

// The hold belongs to the camera and covers videos, images and purges, for other events too: ev2
// is turned away after ev failed. What arrives during the hold is refused and not stored, so the
// video has to be handed over again at 900 s.
TEST_F(VideoUploadTest, AFailedUploadHoldsTheCameraOffFor900Seconds) {
    const std::string path = MakeVideo(100);
    ASSERT_TRUE(m_server.Script("upload_video.php", 500));
    UploadVideo(path);
    ASSERT_TRUE(PumpUntil([&] { return !CameraStatusBridge::CloudUploadError(kCamera).empty(); }));
    EXPECT_EQ(CameraStatusBridge::CloudUploadError(kCamera),
              "Video Upload Error - Request failed with status 500.");
    const size_t before = m_server.Requests().size();

    m_clock.Advance(899s);
    UploadVideo(path);
    m_manager->uploadImageData("i", "t", "hash1", "Cam", "ev2", "img", kEmail, kPassword, kCamera);
    m_manager->purgeCloudEventWithCameraHash("hash1", "ev2", kEmail, kPassword, kCamera);
    Drain();
    EXPECT_EQ(m_server.Requests().size(), before);
    // No event may be left behind either, or its content could still go out once the hold ends.
    EXPECT_TRUE(m_manager->cameraWithIndex(kCamera)->events().empty());

    m_clock.Advance(1s);
    UploadVideo(path);
    ASSERT_TRUE(PumpUntil([&] {
        auto uploads = RequestsTo("upload_video.php");
        return !uploads.empty() && uploads.back()["status"] == 200;
    }));
}

// The sink's video path end to end: the "ped" the server receives is the
// index of the uploaded file, packet for packet as ffprobe lists it.
TEST_F(VideoUploadTest, ThePedDescribesTheUploadedVideo) {
    const std::string path = m_folder.Path().string() + "/2024-01-01_10.00.00.webm";
    // Two seconds at 10 frames per second and no audio, so the packets ffprobe lists all belong to
    // the one stream the index describes.
    ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=10"
                               " -t 2 -c:v libvpx -f webm '" +
                               path + "'")
                  .exitCode,
              0);
    EventIndex index;
    WebmFileReader reader;
    BuildEventIndex(index, reader, "2024-01-01_10.00.00.webm", path);
    reader.CloseFile();
    const ByteBuffer ped = index.Serialize();
    const std::string thumb = "JPEGTHUMB";
    EventCloudSink& sink = *m_manager;
    sink.UploadCloudEventVideo(path, ByteBuffer(thumb.data(), static_cast<unsigned>(thumb.size())),
                               ped, "hash1", "Cam", "2024-01-01_10.00.00", 2, false, kEmail,
                               kPassword, kCamera);
    ASSERT_TRUE(PumpUntil([&] {
        auto uploads = RequestsTo("upload_video.php");
        return !uploads.empty() && uploads.back()["status"] == 200;
    }));
    const auto upload = RequestsTo("upload_video.php").back();
    EXPECT_EQ(Field(upload, "delete_images"), "0");
    EXPECT_EQ(Field(upload, "ped_len"), std::to_string(ped.Length()));
    std::ifstream stored(Part(upload, "thumb_ped")["stored"].get<std::string>(), std::ios::binary);
    const std::string thumbPed(std::istreambuf_iterator<char>(stored), {});
    // Has to hold before the split below, since substr throws when its start lies past the end.
    ASSERT_EQ(thumbPed.size(), thumb.size() + ped.Length());
    EXPECT_EQ(thumbPed.substr(0, thumb.size()), thumb);
    const std::string pedBytes = thumbPed.substr(thumb.size());
    EventIndex received;
    ASSERT_TRUE(
        received.Deserialize(ByteBuffer(pedBytes.data(), static_cast<unsigned>(pedBytes.size()))));

    // The probe reads the copy the server stored, not the local file, so damage on the way would
    // show.
    const std::string video = Part(upload, "video")["stored"].get<std::string>();
    const auto probe =
        test::RunCommand("ffprobe -v error -show_streams -show_packets -of json '" + video + "'");
    ASSERT_EQ(probe.exitCode, 0);
    const auto json = nlohmann::json::parse(probe.output);
    EXPECT_EQ(received.width, json["streams"][0]["width"].get<int>());
    EXPECT_EQ(received.height, json["streams"][0]["height"].get<int>());
    const auto& packets = json["packets"];
    // Both lengths are asserted because the loop uses the same index for all three lists.
    ASSERT_EQ(received.blockSizes.size(), packets.size());
    ASSERT_EQ(received.blockTimecodes.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        // ffprobe writes a packet's size as a JSON string but its pts as a number. For WebM the
        // pts counts milliseconds, the unit the timecodes must match.
        EXPECT_EQ(received.blockSizes[i], std::stoi(packets[i]["size"].get<std::string>()));
        EXPECT_EQ(received.blockTimecodes[i], packets[i]["pts"].get<int>());
    }
}

TEST_F(CloudUploadManagerTest, APurgeCancelsTheQueuedImagesAndSendsOneGet) {
    auto camera = m_manager->cameraWithIndex(kCamera);
    for (int i = 0; i < 3; ++i)
        m_manager->uploadImageData("image", "thumb", "hash1", "Cam", "ev", "img", kEmail, kPassword,
                                   kCamera);
    Drain();
    auto event = camera->eventWithName("ev");
    ASSERT_NE(event, nullptr);
    // The first image is already on its way, so two of the three wait.
    EXPECT_EQ(event->waitingImageCount(), 2u);
    m_manager->purgeCloudEventWithCameraHash("hash1", "ev", kEmail, kPassword, kCamera);
    Drain();
    EXPECT_EQ(event->waitingImageCount(), 0u);
    EXPECT_TRUE(event->isFinished());
    ASSERT_TRUE(PumpUntil([&] {
        auto purges = RequestsTo("purge_event.php");
        return !purges.empty() && purges.back()["status"] == 200;
    }));
    auto purges = RequestsTo("purge_event.php");
    // Without cookies the first GET met a 401 and was sent again after login.
    ASSERT_EQ(purges.size(), 2u);
    EXPECT_EQ(purges[0]["method"], "GET");
    EXPECT_EQ(purges[1]["query"]["camera_hash"], "hash1");
    EXPECT_EQ(purges[1]["query"]["event_name"], "ev");
}

// The first image meets a 401 and the login that follows fails on the wrong password. The two
// images behind it are then given up, not kept for another try.
TEST_F(CloudUploadManagerTest, AFailedLoginCancelsTheWaitingImages) {
    for (int i = 0; i < 3; ++i)
        m_manager->uploadImageData("image", "thumb", "hash1", "Cam", "ev", "img", kEmail, "wrong",
                                   kCamera);
    Drain();
    auto event = m_manager->cameraWithIndex(kCamera)->eventWithName("ev");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->waitingImageCount(), 2u);
    ASSERT_TRUE(PumpUntil([&] { return event->isFinished(); }));
    EXPECT_EQ(event->waitingImageCount(), 0u);
    EXPECT_EQ(CameraStatusBridge::CloudUploadError(kCamera),
              "Sign In Failed - Wrong email or password.");
}

TEST_F(CloudUploadManagerTest, ResetForgetsCookiesSoTheNextRequestLogsInAgain) {
    m_manager->uploadImageData("image", "thumb", "hash1", "Cam", "ev", "img", kEmail, kPassword,
                               kCamera);
    // An upload without cookies takes three requests: the refused image, the login and the image
    // again. After the reset all three must recur, which makes six.
    ASSERT_TRUE(PumpUntil([&] { return m_server.Requests().size() == 3; }));
    // Lets the exchange settle first, since a reset with a transfer still running keeps the old
    // uploader until it ends.
    Drain();
    m_manager->reset();
    EXPECT_TRUE(m_manager->cookiesForCameraAtIndex(kCamera).empty());
    m_manager->uploadImageData("image", "thumb", "hash1", "Cam", "ev", "img2", kEmail, kPassword,
                               kCamera);
    ASSERT_TRUE(PumpUntil([&] { return m_server.Requests().size() == 6; }));
    const auto requests = m_server.Requests();
    EXPECT_EQ(requests[3]["status"], 401);
    EXPECT_EQ(requests[3]["cookie"], "");
    EXPECT_EQ(requests[4]["path"], "login.php");
    EXPECT_EQ(requests[5]["status"], 200);
    // A fresh event: its image is the first of its count.
    EXPECT_EQ(Field(requests[5], "first_image_index"), "0");
}

// A stop and start of the sources resets the manager; a transfer caught in
// the middle must still arrive whole, while what waited behind it goes.
TEST_F(VideoUploadTest, AResetDuringAVideoUploadLetsItFinish) {
    constexpr size_t kSize = 2 * 1024 * 1024;
    std::optional<bool> loggedIn;
    // Logging in beforehand avoids a refused first attempt, so the stall catches the real transfer
    // and a single upload request is expected at the end.
    m_manager->cameraWithIndex(kCamera)->loginWithEmail(kEmail, kPassword,
                                                        [&](bool ok) { loggedIn = ok; });
    ASSERT_TRUE(PumpUntil([&] { return loggedIn.has_value(); }));
    ASSERT_TRUE(*loggedIn);
    const std::string path = MakeVideo(kSize);
    // 4/10 of 2097152 is 838860 bytes, so the reset comes while more than half of the file is
    // still to be sent.
    ASSERT_TRUE(m_server.Stall("upload_video.php", kSize * 4 / 10));
    UploadVideo(path);
    ASSERT_TRUE(PumpUntil([&] { return m_server.Stalled(); }));

    m_manager->reset();
    // The busy uploader is set aside and counted until its transfer ends, yet the camera's cookies
    // are gone at once.
    EXPECT_EQ(m_manager->RetiredUploaderCount(), 1u);
    EXPECT_TRUE(m_manager->cookiesForCameraAtIndex(kCamera).empty());
    ASSERT_TRUE(m_server.Release());
    ASSERT_TRUE(PumpUntil([&] { return m_manager->RetiredUploaderCount() == 0; }));
    const auto uploads = RequestsTo("upload_video.php");
    // A single entry shows that the transfer went on and was not started anew.
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["status"], 200);
    EXPECT_EQ(Part(uploads[0], "video")["size"], kSize);
    EXPECT_EQ(Field(uploads[0], "video_len"), std::to_string(kSize));
    EXPECT_EQ(CameraStatusBridge::CloudUploadError(kCamera), "");
}

TEST_F(CloudUploadManagerTest, AResetDuringAnImageBatchLetsItFinishAndDropsTheWaitingImages) {
    std::optional<bool> loggedIn;
    m_manager->cameraWithIndex(kCamera)->loginWithEmail(kEmail, kPassword,
                                                        [&](bool ok) { loggedIn = ok; });
    ASSERT_TRUE(PumpUntil([&] { return loggedIn.has_value(); }));
    // 100 bytes is far below the 50000 of one image, so the first batch is caught in the middle of
    // its transfer.
    ASSERT_TRUE(m_server.Stall("upload_images.php", 100));
    const std::string image(50000, 'i');
    for (int i = 0; i < 3; ++i)
        m_manager->uploadImageData(image, "thumb", "hash1", "Cam", "ev", "img" + std::to_string(i),
                                   kEmail, kPassword, kCamera);
    ASSERT_TRUE(PumpUntil([&] { return m_server.Stalled(); }));
    auto event = m_manager->cameraWithIndex(kCamera)->eventWithName("ev");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->waitingImageCount(), 2u);

    m_manager->reset();
    // Nothing is pumped in between, so the waiting images must be dropped within reset itself.
    EXPECT_EQ(event->waitingImageCount(), 0u);
    EXPECT_EQ(m_manager->RetiredUploaderCount(), 1u);
    ASSERT_TRUE(m_server.Release());
    ASSERT_TRUE(PumpUntil([&] { return m_manager->RetiredUploaderCount() == 0; }));
    Drain();
    auto batches = RequestsTo("upload_images.php");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["status"], 200);
    EXPECT_EQ(Field(batches[0], "num_images"), "1");
    // The image plus the 5 bytes of its thumbnail.
    EXPECT_EQ(Part(batches[0], "data")["size"], image.size() + 5);

    // The next image of the event starts over without the old cookies.
    m_manager->uploadImageData(image, "thumb", "hash1", "Cam", "ev", "img3", kEmail, kPassword,
                               kCamera);
    ASSERT_TRUE(PumpUntil([&] {
        auto sent = RequestsTo("upload_images.php");
        // The batch from before the reset, the one refused for its missing cookies and its repeat
        // make three.
        return sent.size() == 3 && sent.back()["status"] == 200;
    }));
    batches = RequestsTo("upload_images.php");
    EXPECT_EQ(batches[1]["status"], 401);
    EXPECT_EQ(Field(batches[2], "first_image_index"), "0");
}

}  // namespace
}  // namespace vyra::testing
