// What the MJPEG reader asks of the connection manager that owns it: the
// manager sits above capture, so the reader reaches it only through this
// interface. Called on the camera's network thread only.
#pragma once

namespace vyra {

class MJPEGSocketOwner {
public:
    // The camera delivers images: start (or restart) its camera-audio
    // reader when its URL is of a family that serves audio.
    virtual void StartAudio() = 0;

protected:
    ~MJPEGSocketOwner() = default;
};

}  // namespace vyra
