// One service a camera's ONVIF device lists in its GetServices reply: the
// service's namespace URI and the address (XAddr) its requests go to. A plain
// value; safe to copy between threads.
#pragma once

#include <string>

namespace vyra {

class OnvifService {
public:
    OnvifService(std::string nameSpace, std::string address);

    const std::string& NameSpace() const { return m_nameSpace; }
    const std::string& Address() const { return m_address; }

    bool operator==(const OnvifService&) const = default;

private:
    std::string m_nameSpace;
    std::string m_address;
};

}  // namespace vyra
