// AudioSample::Parse on arbitrary datagrams, read frame after frame as the
// live-audio and talk-back receivers do, with an available length that may
// fall short of what is there. Checks that a frame that parses fits what was
// available and serialises back to exactly its wire bytes, and that the
// conversions and sound detection take whatever format the header claims.
//
// Input: bytes 0-1 = shortfall s (big-endian); the rest is the datagram, of
// which all but s bytes are announced as available.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/AudioSample.h"
#include "media/SoundDetector.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t shortfall = (size_t{data[0]} << 8) | data[1];
    const uint8_t* datagram = data + 2;
    const size_t length = size - 2;
    size_t available = length - std::min(shortfall, length);

    while (available > 0) {
        vyra::AudioSample sample;
        const int32_t consumed = sample.Parse(datagram, static_cast<uint32_t>(available), nullptr);
        Check(consumed >= 0);
        if (consumed == 0) {
            Check(sample == vyra::AudioSample());
            break;
        }
        Check(static_cast<size_t>(consumed) <= available);
        Check(sample.Data().Length() + vyra::AudioSample::kHeaderLength ==
              static_cast<uint32_t>(consumed));

        std::vector<uint8_t> wire(sample.MaxSerializedLength());
        Check(sample.Serialize(wire.data(), nullptr) == static_cast<uint32_t>(consumed));
        Check(std::memcmp(wire.data(), datagram, static_cast<size_t>(consumed)) == 0);

        vyra::AudioSample parsedAgain;
        Check(parsedAgain.Parse(wire.data(), static_cast<uint32_t>(consumed), nullptr) == consumed);
        Check(parsedAgain == sample);

        vyra::AudioSample mono = sample;
        mono.ToMonoFloat();
        Check(mono.Data().Length() <= sample.Data().Length() * 2);
        (void)vyra::DetectSoundLevel(sample.FormatFlags() % 101, mono);

        datagram += consumed;
        available -= static_cast<size_t>(consumed);
    }
    return 0;
}
