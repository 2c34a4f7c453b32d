#include "core/Source.h"

namespace vyra {

Source::Source() {
    // Not virtual dispatch: a derived class resets itself in its own
    // constructor.
    Source::Reset();
}

Source::Source(const Host& host) : Source() {
    m_host = host;
}

void Source::Reset() {
    m_host.Reset();
    m_sortOrder = 0;
    m_lan = 0;
}

}  // namespace vyra
