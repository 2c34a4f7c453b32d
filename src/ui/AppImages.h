// The application's images by the names the code uses ("ToolbarStart",
// "VyraSourceStatus_Running.png", ...): the embedded artwork under
// ":/images/<name>.png" when the build has it, else a stand-in drawn here so
// that every item still has a picture.
//
// Threads: main thread only (QPixmap).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vyra {

class AppImages {
public:
    AppImages() = delete;

    static constexpr const char* kStatusRunning = "VyraSourceStatus_Running.png";
    static constexpr const char* kStatusRunningAlt = "VyraSourceStatus_Running_alt.png";
    static constexpr const char* kStatusStopped = "VyraSourceStatus_Stopped.png";
    static constexpr const char* kStatusStoppedAlt = "VyraSourceStatus_Stopped_alt.png";
    static constexpr const char* kToolbarStart = "ToolbarStart";
    static constexpr const char* kToolbarStop = "ToolbarStop";
    static constexpr const char* kMenuBarAlert = "vyra_menu_bar_icon_alert.png";
    static constexpr const char* kApplicationIcon = "vyrasource.png";

    static QPixmap Pixmap(const QString& name);
    // The image with its alternate as the highlighted (selected) form.
    static QIcon IconWithAlternate(const QString& name, const QString& alternate);

private:
    static QPixmap Draw(const QString& name);
};

}  // namespace vyra
