// The ONVIF SOAP documents of the pan/tilt client: the four requests it sends
// (built as libxml2 trees, so every text from outside is escaped) and the
// three replies it reads. Replies are parsed without network access, without
// DTDs and without entity expansion; a document with a DTD, or a body over
// kMaxBodyBytes, is refused before anything of it is used. Elements are
// matched by local name, since cameras pick their own prefixes.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/OnvifService.h"

namespace vyra {

class OnvifDocument {
public:
    static constexpr size_t kMaxBodyBytes = size_t{1} << 20;

    static constexpr const char* kDeviceNamespace = "http://www.onvif.org/ver10/device/wsdl";
    static constexpr const char* kMediaNamespace = "http://www.onvif.org/ver20/media/wsdl";
    static constexpr const char* kPtzNamespace = "http://www.onvif.org/ver20/ptz/wsdl";
    // Where the ONVIF schema puts a PTZ vector's PanTilt and Zoom elements.
    static constexpr const char* kSchemaNamespace = "http://www.onvif.org/ver10/schema";
    static constexpr const char* kTranslationGenericSpace =
        "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace";
    static constexpr const char* kSoapEnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";

    // The SOAP action of an operation: namespace + "/" + operation.
    static std::string Action(std::string_view nameSpace, std::string_view operation);

    // The request documents as UTF-8 XML: a soap:Envelope with an empty
    // soap:Header and the operation in soap:Body.
    static std::string GetServicesRequest();
    static std::string GetProfilesRequest();
    static std::string GetConfigurationsRequest();
    // direction 0 up, 1 down, 2 left, 3 right; any other value moves nowhere.
    static std::string RelativeMoveRequest(int direction, const std::string& profileToken);

    struct Translation {
        const char* x;
        const char* y;
    };
    static Translation PanTiltTranslation(int direction);

    // Body -> GetServicesResponse -> each Service with both a Namespace and
    // an XAddr (surrounding white space dropped), in document order. Nullopt
    // when the document is refused or holds no GetServicesResponse.
    static std::optional<std::vector<OnvifService>> ParseServices(std::string_view body);
    // The "token" attribute of the first Profiles element in Body ->
    // GetProfilesResponse; nullopt when there is none or the document is
    // refused.
    static std::optional<std::string> ParseFirstProfileToken(std::string_view body);
    // Whether Body holds a RelativeMoveResponse element.
    static bool HasRelativeMoveResponse(std::string_view body);
};

}  // namespace vyra
