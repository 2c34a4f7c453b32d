// Finished event WebM files from disk, as viewer sessions, thumbnails and the
// cloud read them: arbitrary bytes as a WebM file through BuildEventIndex,
// ReadEventBlocks and the Get* readers. Checks that nothing crashes or
// allocates beyond the file, that the index is one consistent table whose
// frames lie inside the file, and that the blocks read back are the index's.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzMemoryFile.h"
#include "events/EventIndex.h"
#include "events/PlayerEventBlock.h"
#include "events/WebmFile.h"
#include "events/WebmFileReader.h"

namespace {

using vyra::fuzz::Check;
using vyra::fuzz::MemoryFile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file("webm-event", data, size);
    if (!file.Ok())
        return 0;
    const std::string path = file.Path();

    vyra::WebmFileReader reader;
    vyra::EventIndex index;
    vyra::BuildEventIndex(index, reader, "2018-03-04_05.06.07.089.webm", path);
    const size_t blocks = index.blockSizes.size();
    Check(index.blockPositions.size() == blocks && index.blockTimecodes.size() == blocks &&
          index.videoFlags.size() == blocks);
    Check(index.keyBlockIndices.size() == index.keyTimecodes.size());
    for (size_t i = 0; i < blocks; ++i) {
        Check(index.blockSizes[i] >= 0 && index.blockPositions[i] >= 0);
        Check(uint64_t(index.blockPositions[i]) + uint64_t(index.blockSizes[i]) <= size);
        Check(index.blockSizes[i] <= int32_t(vyra::kMaxWebmFrameLength));
    }
    for (size_t k = 0; k < index.keyBlockIndices.size(); ++k) {
        const int32_t key = index.keyBlockIndices[k];
        Check(key >= 0 && size_t(key) < blocks && index.videoFlags[size_t(key)]);
        Check(k == 0 || key > index.keyBlockIndices[k - 1]);
    }
    Check(index.width >= 0 && index.width <= vyra::kMaxWebmSide);

    // The whole table, then two ranges the way players ask.
    const std::vector<vyra::PlayerEventBlock> all =
        vyra::ReadEventBlocks(reader, path, 0, static_cast<uint32_t>(blocks));
    Check(all.size() == (reader.HasTable() ? blocks : 0));
    for (size_t i = 0; i < all.size(); ++i) {
        Check(all[i].blockIndex == int32_t(i));
        Check(all[i].data.Length() == uint32_t(index.blockSizes[i]));
        Check(all[i].timecode == index.blockTimecodes[i]);
        Check(all[i].data.Length() == 0 ||
              std::equal(all[i].data.Data(), all[i].data.Data() + all[i].data.Length(),
                         data + index.blockPositions[i]));
    }
    if (blocks > 2)
        Check(vyra::ReadEventBlocks(reader, path, 1, 2).size() == (reader.HasTable() ? 2u : 0u));
    Check(vyra::ReadEventBlocks(reader, path, static_cast<uint32_t>(blocks), 4).empty());
    reader.CloseFile();

    Check(vyra::GetWebmDuration(path) >= 0);
    Check(vyra::GetWebmFileLength(path) == int(size));
    int width = 0, height = 0;
    if (vyra::GetWebmVideoSize(path, width, height))
        Check(width > 0 && width <= vyra::kMaxWebmSide && height > 0 &&
              height <= vyra::kMaxWebmSide);
    Check(vyra::GetWebmFirstKeyFrame(path).Length() <= vyra::kMaxWebmFrameLength);
    Check(vyra::GetWebmAudioCodecPrivate(path).Length() <= size);
    return 0;
}
