// vyra-ui-test-defaults FILE COUNT [--auto-start] [--skip-notice] [--zones N]:
// writes a defaults file with COUNT local cameras on the lavfi test pattern,
// each with a viewer login and password (and with --zones an N x N zone
// grid in force), for tests that start the application.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "core/SettingsStore.h"
#include "platform/UserDefaults.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs(
            "usage: vyra-ui-test-defaults FILE COUNT [--auto-start] [--skip-notice] [--zones N]\n",
            stderr);
        return 2;
    }
    vyra::UserDefaults store(argv[1]);
    vyra::SetSettingsStoreForTesting(&store);
    const int count = std::atoi(argv[2]);
    int zones = -2;
    for (int arg = 3; arg + 1 < argc; ++arg) {
        if (std::string(argv[arg]) == "--zones")
            zones = std::atoi(argv[arg + 1]);
    }
    for (int index = 0; index < count; ++index) {
        vyra::CameraSettings camera;
        camera.login = "viewer@example.com";
        camera.password = "secret";
        camera.description = "Test camera " + std::to_string(index + 1);
        camera.type = 0;
        camera.lastVideoID = "lavfi:testsrc2=size=320x240:rate=5";
        camera.lastAudioID = "No Audio";
        camera.motionDetectionZoneGridSize = zones;
        if (!camera.Save(index, "test"))
            return 1;
    }
    for (int arg = 3; arg < argc; ++arg) {
        const std::string option = argv[arg];
        if (option == "--auto-start")
            vyra::AppSettings::SetAutoStart(true);
        else if (option == "--skip-notice")
            vyra::AppSettings::SetSkipMenuBarNotice(true);
    }
    const bool written = vyra::FlushSettings() && store.Synchronize();
    vyra::SetSettingsStoreForTesting(nullptr);
    return written ? 0 : 1;
}
