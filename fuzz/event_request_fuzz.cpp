// A viewer's event request as it reaches the session: any bytes are either
// refused or decoded to a name and fields that lie inside the message, and
// the name check never lets a path through.
#include <cstddef>
#include <cstdint>

#include "events/EventFiles.h"
#include "net/EventMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const vyra::ByteBuffer message(data, static_cast<unsigned>(size));
    const std::optional<vyra::EventRequest> request = vyra::ParseEventRequest(message);
    if (!request)
        return 0;
    if (request->name.size() >= size)
        __builtin_trap();
    if (vyra::IsViewerEventName(request->name) &&
        (request->name.find('/') != std::string::npos || request->name[0] == '.'))
        __builtin_trap();
    return 0;
}
