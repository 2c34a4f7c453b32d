// The target of the status menu's items (implemented by the main view).
// Threads: main thread only.
#pragma once

namespace vyra {

class PXMenuDelegate {
public:
    virtual ~PXMenuDelegate() = default;

    virtual void menuAbout() = 0;
    virtual void menuCheckForUpdates() = 0;
    virtual void menuPreferences() = 0;
    virtual void menuStartStop() = 0;
    virtual void menuQuit() = 0;
};

}  // namespace vyra
