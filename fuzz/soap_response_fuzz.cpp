// The ONVIF client's readers of camera replies: GetServicesResponse,
// GetProfilesResponse and RelativeMoveResponse bodies of any shape. Each call
// must return, within the memory limit; service texts come out trimmed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/OnvifDocument.h"

namespace {

bool Trimmed(const std::string& text) {
    constexpr const char* kSpace = " \t\r\n";
    return text.empty() || (std::string_view(kSpace).find(text.front()) == std::string::npos &&
                            std::string_view(kSpace).find(text.back()) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vyra::OnvifDocument;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto services = OnvifDocument::ParseServices(body)) {
        for (const auto& service : *services) {
            if (!Trimmed(service.NameSpace()) || !Trimmed(service.Address()))
                __builtin_trap();
        }
    }
    (void)OnvifDocument::ParseFirstProfileToken(body);
    (void)OnvifDocument::HasRelativeMoveResponse(body);
    return 0;
}
