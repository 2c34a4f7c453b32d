#include "ui/DesktopUrlOpener.h"

#include <QDesktopServices>

namespace vyra {

bool DesktopUrlOpener::Open(const QUrl& url) {
    if (!IsWebAddress(url))
        return false;
    return QDesktopServices::openUrl(url);
}

bool DesktopUrlOpener::OpenFolder(const QString& path) {
    if (path.isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace vyra
