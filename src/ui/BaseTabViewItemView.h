// What every preferences tab offers the main view: show the selected
// camera's settings afresh, and allow editing or not (the sources run while
// editing is off; each tab decides what that means for its controls).
// Threads: main thread only.
#pragma once

namespace vyra {

class BaseTabViewItemView {
public:
    virtual ~BaseTabViewItemView() = default;

    virtual void reloadView() = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

}  // namespace vyra
