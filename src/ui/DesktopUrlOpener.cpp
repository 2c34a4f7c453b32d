#include "ui/DesktopUrlOpener.h"

#include <QDesktopServices>

namespace vyra {

bool DesktopUrlOpener::Open(const QUrl& url) {
    if (!IsWebAddress(url))
        return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace vyra
