// Opens web pages for the window (help, the maker's home page, a download
// page) and local folders (the events folder): the application through the
// desktop, tests through an opener that records the address.
//
// Threads: main thread only.
#pragma once

#include <QUrl>

namespace vyra {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Only http and https addresses are handed on; false for any other.
    virtual bool Open(const QUrl& url) = 0;
    // Shows a local folder in the file manager; false when it cannot.
    virtual bool OpenFolder(const QString& path) = 0;

    static bool IsWebAddress(const QUrl& url) {
        return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") &&
               !url.host().isEmpty();
    }
};

}  // namespace vyra
