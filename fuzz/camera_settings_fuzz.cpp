// The camera settings reader and writer on an arbitrary defaults file: the
// bytes become the store's file, every camera (up to a cap) is loaded, and
// saving a loaded record and loading it again must give the same record.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "core/HostName.h"
#include "core/SettingsStore.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLoadedCameras = 64;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// A private folder for the store, the videos folder and the configuration,
// on tmpfs when there is one (each save ends in an fsync'd write). Removed
// at exit; never destroyed before that.
const fs::path& WorkFolder() {
    static const fs::path* const folder = [] {
        std::error_code error;
        const std::string base = fs::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/camera_settings_fuzz.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            __builtin_trap();
        const auto* made = new fs::path(pattern);
        fs::create_directories(*made / "config", error);
        fs::create_directories(*made / "home", error);
        std::ofstream(*made / "config" / "user-dirs.dirs")
            << "XDG_VIDEOS_DIR=\"" << (*made / "Videos").string() << "\"\n";
        setenv("XDG_CONFIG_HOME", (*made / "config").c_str(), 1);
        setenv("HOME", (*made / "home").c_str(), 1);
        vyra::SetHostNameProviderForTesting([] { return std::string("fuzz-host.local"); });
        vyra::SystemLog::SetSinkForTesting([](int, std::string_view) {});
        vyra::MainQueue::Shared().BindToCurrentThread();
        return made;
    }();
    static const bool cleanupRegistered = std::atexit([] {
                                              std::error_code ignored;
                                              fs::remove_all(*folder, ignored);
                                          }) == 0;
    (void)cleanupRegistered;
    return *folder;
}

// The store files of the last input, including any set aside as corrupt.
void RemoveStoreFiles(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("defaults.json", 0) == 0)
            fs::remove(it->path(), error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = WorkFolder();
    // Installed between inputs, so the settings cache never remembers a
    // freed store (a new one may get its address) and each input frees what
    // it allocates, which keeps libFuzzer's leak check quiet.
    static vyra::UserDefaults* const parking = new vyra::UserDefaults(folder / "parking.json");

    RemoveStoreFiles(folder);
    const fs::path file = folder / "defaults.json";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    vyra::UserDefaults store(file);
    store.Load();
    vyra::SetSettingsStoreForTesting(&store);

    const int count = vyra::CameraSettings::NumCameras();
    Check(count >= 1);
    Check(vyra::CameraSettings::NumCameras() == count);
    const auto array = vyra::CameraSettings::LoadCameraArray();
    Check(array.has_value() && array->is_array() && array->size() == static_cast<size_t>(count));
    Check(vyra::CameraSettings::NumUSBCameras() + vyra::CameraSettings::NumNetworkCameras() <=
          count);
    vyra::CameraSettings::AllCamerasValid();

    // Every application-settings getter on the same document.
    namespace app = vyra::AppSettings;
    app::GetAutoStart();
    app::GetPortRangeSet();
    Check(app::GetPortRangeStart() != 0 && app::GetPortRangeEnd() != 0);
    app::GetSkipMenuBarNotice();
    app::GetSendServerKeepAlives();
    app::GetUseOriginalProtocol();
    app::GetPublicProxyEnabled();
    app::GetPublicProxyAutoConfigRouter();
    Check(app::GetPublicProxyPort() != 0);
    app::GetAutoConfigRouter();
    app::GetDisableLANOnlyConnectivity();
    app::GetLogin();
    const std::string password = app::GetPassword();
    Check(app::GetPassword() == password);  // a legacy migration happens once and keeps the text
    app::GetImageCompressionFactor();
    Check(app::GetMotionDetectionWait() != 0);
    app::GetMotionEventPlaybackMinDelay();
    app::GetLastUniqueAudioID();
    app::GetLastUniqueVideoID();
    app::GetMjpegUrl();
    app::GetMjpegLogin();
    app::GetMjpegPass();
    app::GetMjpegType();
    app::GetLastCameraTabIndex();
    Check(app::GetSourceDescription().size() <= 32);

    const int loadedCount = std::min(count, kMaxLoadedCameras);
    std::vector<vyra::CameraSettings> loaded;
    for (int index = 0; index < loadedCount; ++index) {
        loaded.emplace_back(index);
        Check(vyra::CameraSettings(index) == loaded.back());
        Check(loaded.back().AccountHash().Length() == 20);
        Check(loaded.back().AlternateAccountHash().Length() == 20);
        Check(loaded.back().CameraHash().size() == 40);
    }
    for (int index = 0; index < loadedCount; ++index) {
        Check(loaded[index].Save(index, "fuzz"));
        Check(vyra::CameraSettings(index) == loaded[index]);
    }
    // A save touches its own camera only.
    for (int index = 0; index < loadedCount; ++index)
        Check(vyra::CameraSettings(index) == loaded[index]);
    Check(vyra::CameraSettings::NumCameras() == count);
    Check(!loaded[0].Save(count + 1, "fuzz"));

    vyra::MainQueue::Shared().RunPending();
    vyra::FlushSettings();
    vyra::SetSettingsStoreForTesting(parking);
    vyra::CameraSettings::NumUSBCameras();  // moves the cache to the parking store
    return 0;
}
