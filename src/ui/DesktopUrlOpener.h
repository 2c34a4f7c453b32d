// Opens web pages and folders through QDesktopServices (the desktop's
// browser and file manager), never through a shell. Threads: main thread only.
#pragma once

#include "ui/UrlOpener.h"

namespace vyra {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool Open(const QUrl& url) override;
    bool OpenFolder(const QString& path) override;
};

}  // namespace vyra
