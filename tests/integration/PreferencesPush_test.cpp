// A change made in the preferences reaches a running camera's viewers: the
// Application as the window builds it, its preferences model saving the way
// the Detection tab does (the whole record with its caller tag, then the
// settings-changed flag), and a test viewer connected through the rendezvous
// test peer receiving the new detection settings. Real time only bounds the
// waits; nothing here measures it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/Application.h"
#include "app/SystemPreferencesModel.h"
#include "app/VyraSourceManager.h"
#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/NetAddress.h"
#include "core/SettingsStore.h"
#include "peers/RendezvousPeer.h"
#include "peers/TestViewer.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/LanDiscoveryOff.h"
#include "support/TestFolders.h"
#include "testnode/PortRecordingParts.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using test::TestViewer;

constexpr uint32_t kLoopback = 0x7f000001;

std::vector<uint8_t> BytesOf(const ByteBuffer& buffer) {
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.Length());
}

class PreferencesPushTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        ASSERT_TRUE(m_peer.Start()) << "the rendezvous test peer found no free ports";
        m_environment.Set("VYRA_SERVER_HOST_1", m_peer.Setting(0));
        m_environment.Set("VYRA_SERVER_HOST_2", m_peer.Setting(1));
        m_environment.Set("XDG_STATE_HOME", (m_folder.Path() / "state").string());
        test::TurnLanDiscoveryOff(m_environment, m_folder.Path());
        MainQueue::Shared().BindToCurrentThread();
        m_store = std::make_unique<UserDefaults>(m_folder.Path() / "defaults.json");
        SetSettingsStoreForTesting(m_store.get());
        CameraSettings camera;
        camera.login = "viewer@example.com";
        camera.password = "secret";
        camera.lastVideoID = "lavfi:testsrc2=size=160x120:rate=15";
        camera.lastAudioID = "lavfi:sine=frequency=440";
        camera.motionDetectionSensitivity = 20;
        camera.motionEventsFolder = (m_folder.Path() / "events").string();
        ASSERT_TRUE(camera.Save(0, "test"));
        m_accountHash = BytesOf(CameraSettings(0).AccountHash());
        m_alternateHash = BytesOf(CameraSettings(0).AlternateAccountHash());
        SetSettingsStoreForTesting(nullptr);
        MainQueue::Shared().RunPending();
    }

    // The main queue and the viewer's timers and sockets until done holds.
    bool Pump(TestViewer* viewer, const std::function<bool()>& done,
              std::chrono::milliseconds wait = 20s) {
        const auto deadline = SteadyClock::now() + wait;
        while (!done()) {
            if (SteadyClock::now() >= deadline)
                return false;
            MainQueue::Shared().RunPending();
            if (viewer != nullptr) {
                viewer->Tick();
                viewer->Poll(2);
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return true;
    }

    test::TempFolder m_folder{"vyra-preferences-push"};
    test::ScopedEnvironment m_environment;
    test::RendezvousPeer m_peer;
    std::unique_ptr<UserDefaults> m_store;
    std::vector<uint8_t> m_accountHash;
    std::vector<uint8_t> m_alternateHash;
};

TEST_F(PreferencesPushTest, ADetectionChangeInThePreferencesIsPushedToTheViewer) {
    auto parts = std::make_shared<test::PortRecordingParts>([](int, uint16_t) {});
    Application::Dependencies dependencies;
    dependencies.settingsStore = m_store.get();
    dependencies.networkParts = parts;
    dependencies.cloudBaseUrl = "https://127.0.0.1:9/";
    dependencies.watchAlertBaseUrl = "https://127.0.0.1:9/";
    Application application(std::move(dependencies));
    const std::unique_ptr<SystemPreferencesModel> model = SystemPreferencesModel::Create(application);
    application.Sources().Start();

    ASSERT_TRUE(Pump(nullptr, [&] { return parts->Port(0).value_or(0) != 0; }))
        << "camera 0 bound no port";
    ASSERT_FALSE(
        m_peer.WaitFor(test::WithOpcode(test::PeerOps::kPing, 0), 1, 15s).empty())
        << "the camera never registered";
    // Live audio first: the camera learns its rate from its first samples.
    std::this_thread::sleep_for(1s);

    TestViewer viewer(m_accountHash, m_alternateHash, NetAddress(kLoopback, *parts->Port(0)),
                      Clock::System(), std::nullopt, kLoopback);
    ASSERT_TRUE(viewer.IsValid());
    const test::PeerAddress self = test::LoopbackAddress(1, viewer.Port());
    ASSERT_TRUE(m_peer.SendPierceRequest(0, test::PeerHost{self, self}, 255, {}, {}));
    viewer.Connect();
    ASSERT_TRUE(Pump(&viewer, [&] {
        return viewer.IsConnected() && !viewer.SourceSettingsReceived().empty();
    })) << "no connection with the camera's settings";
    ASSERT_EQ(viewer.SourceSettingsReceived().back().motionSensitivity, 20);

    // What the Detection tab does when its sensitivity slider moves.
    CameraSettings changed = model->ReadCamera(0);
    changed.motionDetectionSensitivity = 77;
    ASSERT_TRUE(model->SaveCamera(0, changed, "Caller Not Set"));
    model->SetSettingsChanged(0);

    EXPECT_TRUE(Pump(&viewer, [&] {
        return viewer.SourceSettingsReceived().back().motionSensitivity == 77;
    })) << "the change never reached the viewer";

    application.Sources().Stop();
    application.Sources().WaitForStoppedNetworkThreads();
}

}  // namespace
}  // namespace vyra
