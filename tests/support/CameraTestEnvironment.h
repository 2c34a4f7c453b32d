// What tests of a camera's networking stand on: a private settings store,
// a fixed host name, the main queue bound to the test thread, the live-state
// table on the test's clock, and the two rendezvous-server names pointed at
// loopback addresses (by default ones nobody listens on, so pings go
// nowhere). Construct it in the fixture before anything that reads
// settings; destruction puts everything back.
#pragma once

#include <memory>
#include <string>

#include "core/CameraSettings.h"
#include "core/HostName.h"
#include "core/SettingsStore.h"
#include "media/CameraStatusTable.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/TestFolders.h"

namespace vyra::test {

class CameraTestEnvironment {
public:
    explicit CameraTestEnvironment(const Clock& tableClock,
                                   const std::string& hostName = "camera-test",
                                   const std::string& server1 = "127.0.0.3",
                                   const std::string& server2 = "127.0.0.4") {
        environment.Set("VYRA_SERVER_HOST_1", server1);
        environment.Set("VYRA_SERVER_HOST_2", server2);
        if (!m_folder.Path().empty())
            m_store = std::make_unique<UserDefaults>(m_folder.Path() / "defaults.json");
        SetSettingsStoreForTesting(m_store.get());
        SetHostNameProviderForTesting([hostName] { return hostName; });
        MainQueue::Shared().BindToCurrentThread();
        CameraStatusTable::SetClockForTesting(&tableClock);
        CameraStatusTable::ResetAll();
    }
    ~CameraTestEnvironment() {
        CameraStatusTable::ResetAll();
        CameraStatusTable::SetClockForTesting(nullptr);
        MainQueue::Shared().RunPending();
        FlushSettings();
        SetSettingsStoreForTesting(nullptr);
        SetHostNameProviderForTesting({});
    }
    CameraTestEnvironment(const CameraTestEnvironment&) = delete;
    CameraTestEnvironment& operator=(const CameraTestEnvironment&) = delete;

    bool IsReady() const { return m_store != nullptr; }
    const std::filesystem::path& Folder() const { return m_folder.Path(); }

    // Cameras 0..lastIndex (stored in order) with a login and password.
    bool SaveCameras(int lastIndex, const std::string& login = "viewer@example.com",
                     const std::string& password = "secret") {
        for (int index = 0; index <= lastIndex; ++index) {
            CameraSettings settings;
            settings.login = login;
            settings.password = password;
            // Events stay in the test's folder.
            settings.motionEventsFolder = (m_folder.Path() / "events").string();
            if (!settings.Save(index, "test"))
                return false;
        }
        return true;
    }

    ScopedEnvironment environment;

private:
    TempFolder m_folder{"vyra-camera-test"};
    std::unique_ptr<UserDefaults> m_store;
};

}  // namespace vyra::test
