// The cloud clients' handling of a reply: its status, its "Set-Cookie"
// headers and its JSON error body of any shape, as an uploader reads them.
// Input: two bytes of status, then header lines up to an empty line, then
// the body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/CloudResponse.h"
#include "cloud/CloudUploadManager.h"
#include "cloud/CloudUploader.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vyra;
    static ManualClock clock;
    static MainQueue queue(clock);
    static HttpClient client(queue, HttpClient::Options{});
    static CloudUploadManager manager(queue, client, "https://127.0.0.1:1/");
    static std::shared_ptr<CloudUploader> uploader = std::make_shared<CloudUploader>(manager, 0);

    if (size < 2)
        return 0;
    HttpClient::Response response;
    response.status = data[0] | (data[1] << 8);
    response.failed = response.status < 200 || response.status > 299;
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t position = 0;
    while (position < rest.size()) {
        const size_t end = rest.find('\n', position);
        const std::string line =
            rest.substr(position, end == std::string::npos ? std::string::npos : end - position);
        position = end == std::string::npos ? rest.size() : end + 1;
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            response.headers.emplace_back("Set-Cookie", line);
        else
            response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    response.body = rest.substr(position);

    const auto cookies =
        CloudResponse::CookiesFromSetCookieValues(response.HeaderValues("Set-Cookie"));
    const std::string header = CloudResponse::CookieHeader(cookies);
    // A cookie header sent back never breaks the request's header block.
    if (header.find_first_of("\r\n") != std::string::npos)
        __builtin_trap();
    (void)CloudResponse::AlertText(response.body);
    uploader->extractCookiesFromResponse(response);
    uploader->timeoutCameraWithCloudUploadError(&response, "Image Upload Error - fuzz");
    MainQueue::Shared().RunPending();
    return 0;
}
