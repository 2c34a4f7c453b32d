// The Source that describes one local camera to LAN discovery: its host (the
// wildcard address with the camera's main UDP port), sort order, 20-byte
// account hash and camera index. Each camera's live-state record holds one,
// read and written only under the live-state lock and handed out as copies
// (copies are deep). Not thread-safe by itself.
#pragma once

#include <cstdint>

#include "core/ByteBuffer.h"
#include "core/Source.h"

namespace vyra {

class LANSource : public Source {
public:
    // Default Source, then Reset.
    LANSource();
    LANSource(const LANSource&) = default;
    LANSource& operator=(const LANSource&) = default;

    // Source reset, account hash freed, LAN flag 1, the host's NPAT type 255,
    // camera index 0.
    void Reset() override;

    // A secret: never log it.
    const ByteBuffer& GetAccountHash() const { return m_accountHash; }
    void SetAccountHash(const ByteBuffer& accountHash) { m_accountHash = accountHash; }
    int GetCameraIndex() const { return m_cameraIndex; }
    void SetCameraIndex(int cameraIndex) { m_cameraIndex = cameraIndex; }

private:
    ByteBuffer m_accountHash;
    int32_t m_cameraIndex = 0;
};

}  // namespace vyra
