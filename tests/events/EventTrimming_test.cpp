// Trimming of the events folders: which files go and in which order, the
// size limit, the cycle over the cameras on a manual clock, and that a stop
// or restart of the cameras ends a cycle even when a trim finishes late.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CameraSettings.h"
#include "events/EventFiles.h"
#include "events/EventTrimmingOperation.h"
#include "events/EventTrimmingOperationQueue.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/OperationQueue.h"
#include "support/CameraTestEnvironment.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int64_t kMB = 1000000;

// Sparse, so hundreds of megabytes cost nothing.
void MakeFile(const fs::path& path, int64_t size) {
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, static_cast<uintmax_t>(size));
}

class EventTrimmingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        m_main.BindToCurrentThread();
    }

    // Cameras 0..count-1, each with a folder of its own.
    void SaveCameras(int count, int32_t limitMB) {
        for (int index = 0; index < count; ++index) {
            CameraSettings settings;
            settings.login = "viewer@example.com";
            settings.password = "secret";
            settings.lastVideoID = "trim-camera-" + std::to_string(index);
            settings.motionEventsFolder = (m_environment.Folder() / "events").string();
            settings.motionEventsFolderLimit = limitMB;
            ASSERT_TRUE(settings.Save(index, "test"));
        }
    }

    static fs::path Folder(int camera) { return EventsFolderPath(camera); }

    static void Trim(int camera) {
        OperationQueue queue("trim-test");
        auto operation = std::make_shared<EventTrimmingOperation>(camera);
        queue.AddOperation(operation);
        operation->WaitUntilFinished();
    }

    // Runs the main queue until a trim has finished and scheduled the next
    // one; the wait is on the trim's post, bounded in real time.
    bool PumpUntilTimer() {
        for (int turn = 0; turn < 100 && !m_main.NextTimerDeadline(); ++turn) {
            m_main.WaitForWork(100ms);
            m_main.RunPending();
        }
        return m_main.NextTimerDeadline().has_value();
    }

    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock};
    MainQueue m_main{m_clock};
};

TEST_F(EventTrimmingTest, KeepsTheNewestEventsThatFitTheLimit) {
    struct Case {
        const char* what;
        int32_t limitMB;
        std::vector<int64_t> sizes;  // newest first
        std::vector<bool> kept;
    };
    const std::vector<Case> cases = {
        {"the fourth crosses 500 MB",
         500,
         {150 * kMB, 150 * kMB, 150 * kMB, 150 * kMB, 150 * kMB},
         {true, true, true, false, false}},
        {"a total equal to the limit stays", 500, {250 * kMB, 250 * kMB}, {true, true}},
        {"all fit", 500, {1, 2, 3}, {true, true, true}},
        {"older small events go once one crossed",
         500,
         {100 * kMB, 450 * kMB, 10 * kMB},
         {true, false, false}},
        {"limit 0 keeps only empty files before the first non-empty one",
         0,
         {0, 10, 0},
         {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveCameras(1, c.limitMB);
        const fs::path folder = Folder(0);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::vector<fs::path> paths;
        // Names are times; the walk goes by name, not by the order of creation.
        for (size_t i = 0; i < c.sizes.size(); ++i)
            paths.push_back(folder / ("2018-03-04_05.06." + std::to_string(59 - i) + ".000.webm"));
        for (size_t i = c.sizes.size(); i-- > 0;) MakeFile(paths[i], c.sizes[i]);

        Trim(0);
        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(fs::exists(paths[i]), c.kept[i]) << paths[i].filename();
    }
}

TEST_F(EventTrimmingTest, CountsAndDeletesOnlyFinishedEventFiles) {
    SaveCameras(1, 100);
    const fs::path folder = Folder(0);
    const fs::path newest = folder / "2019-01-01_00.00.00.000.webm";
    const fs::path older = folder / "2018-06-01_00.00.00.000.webm";
    MakeFile(newest, 60 * kMB);
    MakeFile(older, 30 * kMB);
    // A link to a big file elsewhere, named like an event between the two.
    const fs::path outside = m_environment.Folder() / "outside.webm";
    MakeFile(outside, 150 * kMB);
    const fs::path link = folder / "2018-12-01_00.00.00.000.webm";
    fs::create_symlink(outside, link);
    // A folder named like an event, holding a big file.
    const fs::path subFolder = folder / "2018-11-01_00.00.00.000.webm";
    fs::create_directory(subFolder);
    MakeFile(subFolder / "inside.webm", 150 * kMB);
    // The live event's block files and other files.
    std::vector<fs::path> others;
    for (const char* extension : {"raw", "key", "hdr", "nfo", "tmp"})
        others.push_back(folder / (std::string("2019-02-01_00.00.00.000.") + extension));
    others.push_back(folder / "notes.txt");
    others.push_back(folder / ".2017-01-01_00.00.00.000.webm");
    for (const fs::path& path : others) MakeFile(path, 200 * kMB);

    Trim(0);  // 60 + 30 MB fit: the link and the folder did not count
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_TRUE(fs::exists(older));

    SaveCameras(1, 0);
    Trim(0);  // the newest crosses: every older event goes, but nothing else
    EXPECT_FALSE(fs::exists(newest));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::file_size(outside), static_cast<uintmax_t>(150 * kMB));
    EXPECT_TRUE(fs::is_directory(subFolder));
    EXPECT_TRUE(fs::exists(subFolder / "inside.webm"));
    for (const fs::path& path : others) EXPECT_TRUE(fs::exists(path)) << path.filename();
}

TEST_F(EventTrimmingTest, AMissingFolderIsCreatedEmpty) {
    SaveCameras(1, 0);
    const fs::path folder = m_environment.Folder() / "events";
    fs::remove_all(folder);
    Trim(0);
    EXPECT_TRUE(fs::is_directory(Folder(0)));
    EXPECT_TRUE(fs::is_empty(Folder(0)));
}

TEST_F(EventTrimmingTest, CyclesOverTheCamerasEvery300SecondsAfterEachTrim) {
    for (const int count : {1, 3}) {
        SCOPED_TRACE(count);
        SaveCameras(count, 0);  // every non-empty event goes
        auto event = [](int camera) { return Folder(camera) / "2018-03-04_05.06.07.000.webm"; };
        auto refill = [&] {
            for (int camera = 0; camera < count; ++camera) MakeFile(event(camera), 10);
        };
        refill();
        std::optional<EventTrimmingOperationQueue> queue(std::in_place, count, m_main);
        for (int step = 0; step < 2 * count; ++step) {
            SCOPED_TRACE(step);
            if (step > 0) {
                m_clock.Advance(299s);
                m_main.RunPending();
                EXPECT_TRUE(m_main.NextTimerDeadline().has_value()) << "fired early";
                m_clock.Advance(1s);
                m_main.RunPending();
                EXPECT_FALSE(m_main.NextTimerDeadline().has_value()) << "did not fire";
                m_clock.Advance(50s);  // the next 300 s count from the trim's end
            }
            ASSERT_TRUE(PumpUntilTimer());
            EXPECT_EQ(*m_main.NextTimerDeadline(), m_clock.Monotonic() + 300s);
            for (int camera = 0; camera < count; ++camera)
                EXPECT_EQ(fs::exists(event(camera)), camera != step % count) << camera;
            refill();
        }
        queue.reset();
        EXPECT_FALSE(m_main.NextTimerDeadline().has_value());
    }
}

TEST_F(EventTrimmingTest, CancellingWhileTheTimerIsPendingEndsTheCycle) {
    SaveCameras(2, 0);
    EventTrimmingOperationQueue queue(2, m_main);
    ASSERT_TRUE(PumpUntilTimer());
    queue.CancelAllOperations();
    EXPECT_FALSE(m_main.NextTimerDeadline().has_value());
    m_clock.Advance(600s);
    EXPECT_EQ(m_main.RunPending(), 0u);
}

// The trim finishes and posts its completion; the cameras stop (cancel or
// destruction) before the main queue runs it.
TEST_F(EventTrimmingTest, ATrimFinishingAfterTheStopStartsNoCycle) {
    SaveCameras(2, 0);
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        std::optional<EventTrimmingOperationQueue> queue(std::in_place, 2, m_main);
        ASSERT_TRUE(m_main.WaitForWork(10s));  // the trim's completion is queued
        if (destroy)
            queue.reset();
        else
            queue->CancelAllOperations();
        m_main.RunPending();
        EXPECT_FALSE(m_main.NextTimerDeadline().has_value());
    }
}

TEST_F(EventTrimmingTest, ATrimFinishingAfterARestartLeavesOnlyTheNewCycle) {
    SaveCameras(2, 0);
    const fs::path second = Folder(1) / "2018-03-04_05.06.07.000.webm";
    MakeFile(second, 10);
    // The old cycle would go on with camera 1, the new one knows only camera 0.
    auto old = std::make_unique<EventTrimmingOperationQueue>(2, m_main);
    ASSERT_TRUE(m_main.WaitForWork(10s));
    old->CancelAllOperations();
    auto restarted = std::make_unique<EventTrimmingOperationQueue>(1, m_main);
    ASSERT_TRUE(PumpUntilTimer());
    m_clock.Advance(300s);
    m_main.RunPending();
    ASSERT_TRUE(PumpUntilTimer());
    m_main.RunPending();
    restarted.reset();
    old.reset();  // waits for anything the old queue still had to do
    EXPECT_TRUE(fs::exists(second));
}

}  // namespace
}  // namespace vyra
