#include "capture/SystemCaptureDeviceCatalog.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "capture/UdevDeviceMonitor.h"
#include "capture/V4l2DeviceInfo.h"

namespace vyra {
namespace {

namespace fs = std::filesystem;

// ALSA cards looked at, and capture PCMs per card, at most.
constexpr int kMaxAlsaCards = 32;
constexpr int kMaxPcmsPerCard = 32;

// alsa-lib prints its failures to stderr; a machine without sound cards
// would print some on every listing.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsaErrors() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(IgnoreAlsaError); });
}

// The number of a "videoN" node name; nullopt for any other name.
std::optional<int> VideoNodeNumber(const std::string& name) {
    constexpr std::string_view prefix = "video";
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 4 ||
        name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    int number = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// The by-id link names by the canonical node they point at.
std::map<fs::path, std::string> ByIdNames(const fs::path& folder) {
    std::map<fs::path, std::string> names;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return names;
    int looked = 0;
    for (; entries != fs::directory_iterator() &&
           looked < 4 * SystemCaptureDeviceCatalog::kMaxVideoNodes;
         entries.increment(error), ++looked) {
        if (error)
            break;
        const fs::path target = fs::canonical(entries->path(), error);
        if (error) {
            error.clear();
            continue;
        }
        // Several links to one node: the first name in order wins.
        const std::string name = entries->path().filename().string();
        auto found = names.find(target);
        if (found == names.end() || name < found->second)
            names[target] = name;
    }
    return names;
}

}  // namespace

SystemCaptureDeviceCatalog::SystemCaptureDeviceCatalog(fs::path devFolder)
    : m_devFolder(std::move(devFolder)) {}

SystemCaptureDeviceCatalog::~SystemCaptureDeviceCatalog() = default;

int SystemCaptureDeviceCatalog::ChangeDescriptor() const {
    std::lock_guard lock(m_monitorMutex);
    if (!m_monitor)
        m_monitor = std::make_unique<UdevDeviceMonitor>();
    return m_monitor->Descriptor();
}

void SystemCaptureDeviceCatalog::AcknowledgeChanges() const {
    std::lock_guard lock(m_monitorMutex);
    if (m_monitor)
        m_monitor->Drain();
}

std::vector<CaptureDevice> SystemCaptureDeviceCatalog::Devices() const {
    std::vector<CaptureDevice> devices = VideoNodes();
    if (std::optional<CaptureDevice> pulse = PulseDefaultSource())
        devices.push_back(std::move(*pulse));
    for (CaptureDevice& pcm : AlsaCapturePcms()) devices.push_back(std::move(pcm));
    return devices;
}

std::optional<CaptureDevice> SystemCaptureDeviceCatalog::DefaultDevice(
    CaptureDevice::MediaType type) const {
    if (type == CaptureDevice::MediaType::Audio) {
        if (std::optional<CaptureDevice> pulse = PulseDefaultSource())
            return pulse;
        std::vector<CaptureDevice> pcms = AlsaCapturePcms();
        if (pcms.empty())
            return std::nullopt;
        return std::move(pcms.front());
    }
    if (type == CaptureDevice::MediaType::Video) {
        std::vector<CaptureDevice> nodes = VideoNodes();
        if (nodes.empty())
            return std::nullopt;
        return std::move(nodes.front());
    }
    return std::nullopt;
}

std::vector<CaptureDevice> SystemCaptureDeviceCatalog::VideoNodes() const {
    std::vector<std::pair<int, fs::path>> nodes;
    std::error_code error;
    fs::directory_iterator entries(m_devFolder, error);
    if (error)
        return {};
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            break;
        if (const std::optional<int> number = VideoNodeNumber(entries->path().filename().string()))
            nodes.emplace_back(*number, entries->path());
    }
    std::sort(nodes.begin(), nodes.end());
    if (nodes.size() > static_cast<size_t>(kMaxVideoNodes))
        nodes.resize(kMaxVideoNodes);

    const std::map<fs::path, std::string> byId = ByIdNames(m_devFolder / "v4l" / "by-id");
    std::vector<CaptureDevice> devices;
    std::map<std::string, int> fallbackUses;
    for (const auto& [number, node] : nodes) {
        std::optional<CaptureDevice> device = V4l2DeviceInfo::DescribeNode(node.string());
        if (!device)
            continue;
        const fs::path canonical = fs::canonical(node, error);
        const auto name = error ? byId.end() : byId.find(canonical);
        error.clear();
        if (name != byId.end()) {
            device->uniqueID = name->second;
        } else {
            const int uses = fallbackUses[device->uniqueID]++;
            if (uses > 0)
                device->uniqueID += "#" + std::to_string(uses);
        }
        devices.push_back(std::move(*device));
    }
    return devices;
}

std::vector<CaptureDevice> SystemCaptureDeviceCatalog::AlsaCapturePcms() {
    QuietAlsaErrors();
    std::vector<CaptureDevice> devices;
    int card = -1;
    for (int cards = 0; cards < kMaxAlsaCards && snd_card_next(&card) == 0 && card >= 0; ++cards) {
        snd_ctl_t* control = nullptr;
        const std::string controlName = "hw:" + std::to_string(card);
        if (snd_ctl_open(&control, controlName.c_str(), SND_CTL_NONBLOCK) < 0)
            continue;
        snd_ctl_card_info_t* cardInfo = nullptr;
        snd_pcm_info_t* pcmInfo = nullptr;
        if (snd_ctl_card_info_malloc(&cardInfo) == 0 && snd_pcm_info_malloc(&pcmInfo) == 0 &&
            snd_ctl_card_info(control, cardInfo) == 0) {
            const std::string cardID = snd_ctl_card_info_get_id(cardInfo);
            const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
            int pcm = -1;
            for (int pcms = 0;
                 pcms < kMaxPcmsPerCard && snd_ctl_pcm_next_device(control, &pcm) == 0 && pcm >= 0;
                 ++pcms) {
                snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(pcm));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
                if (snd_ctl_pcm_info(control, pcmInfo) < 0)
                    continue;
                // plughw converts rate and channels, so 44.1 kHz mono opens
                // on any card.
                const std::string url = "plughw:CARD=" + cardID + ",DEV=" + std::to_string(pcm);
                CaptureDevice device;
                device.uniqueID = "alsa:" + url;
                device.localizedName = cardName + ": " + snd_pcm_info_get_name(pcmInfo);
                device.mediaType = CaptureDevice::MediaType::Audio;
                device.inputFormat = "alsa";
                device.url = url;
                devices.push_back(std::move(device));
            }
        }
        if (pcmInfo != nullptr)
            snd_pcm_info_free(pcmInfo);
        if (cardInfo != nullptr)
            snd_ctl_card_info_free(cardInfo);
        snd_ctl_close(control);
    }
    return devices;
}

std::optional<CaptureDevice> SystemCaptureDeviceCatalog::PulseDefaultSource() {
    bool running = false;
    if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') {
        running = true;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
               runtime != nullptr && *runtime != '\0') {
        std::error_code error;
        running = fs::is_socket(fs::path(runtime) / "pulse" / "native", error);
    }
    if (!running)
        return std::nullopt;
    CaptureDevice device;
    device.uniqueID = kPulseDefaultID;
    device.localizedName = "Default Sound Input";
    device.mediaType = CaptureDevice::MediaType::Audio;
    device.inputFormat = "pulse";
    device.url = "default";
    return device;
}

}  // namespace vyra
