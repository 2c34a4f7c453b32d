// Event block files from disk, as finalisation, recovery and live playback
// read them: arbitrary bytes as a ".raw" file read block by block, as a
// ".nfo" file, and as serialised event index ("ped") data. Checks that
// nothing crashes or allocates beyond the input, that every block read lies
// inside the file, and that an accepted index serialises back to the same
// length and the same index.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzMemoryFile.h"
#include "core/ByteBuffer.h"
#include "events/EventBlockRecord.h"
#include "events/EventIndex.h"
#include "events/RecordingInfo.h"

namespace {

using vyra::fuzz::Check;
using vyra::fuzz::MemoryFile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file("event-block-file", data, size);
    if (!file.Ok())
        return 0;

    FILE* raw = std::fopen(file.Path().c_str(), "rb");
    Check(raw != nullptr);
    vyra::EventBlockRecord record;
    while (record.Read(raw)) {
        Check(record.dataOffset >= 0);
        Check(static_cast<uint64_t>(record.dataOffset) + record.data.Length() <= size);
        Check(ftello(raw) == record.dataOffset + static_cast<int64_t>(record.data.Length()));
    }
    std::fclose(raw);

    vyra::RecordingInfo info;
    Check(info.Read(file.Path()));
    if (size < 4)
        Check(info.height == 0 && info.soundCount == 0);

    vyra::EventIndex index;
    const vyra::ByteBuffer bytes(data, static_cast<unsigned>(size));
    if (index.Deserialize(bytes)) {
        const vyra::ByteBuffer again = index.Serialize();
        Check(again.Length() == size);
        vyra::EventIndex copy;
        Check(copy.Deserialize(again));
        Check(copy == index);
    } else {
        Check(index == vyra::EventIndex());
    }
    return 0;
}
