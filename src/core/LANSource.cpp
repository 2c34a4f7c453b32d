#include "core/LANSource.h"

namespace vyra {

LANSource::LANSource() {
    LANSource::Reset();
}

void LANSource::Reset() {
    Source::Reset();
    m_accountHash.Free();
    m_lan = 1;
    m_host.SetNpatType(Host::kNpatUnknown);
    m_cameraIndex = 0;
}

}  // namespace vyra
