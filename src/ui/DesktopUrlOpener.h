// Opens web pages through QDesktopServices (the desktop's browser), never
// through a shell. Threads: main thread only.
#pragma once

#include "ui/UrlOpener.h"

namespace vyra {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool Open(const QUrl& url) override;
};

}  // namespace vyra
