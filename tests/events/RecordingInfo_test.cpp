/*
 * Checks the 24-byte file that holds a RecordingInfo, six 32-bit integers, by writing, rewriting
 * and reading it in a temporary folder, and then the limits behind IsBuildable. The byte helpers
 * reach the disk without going through RecordingInfo, so the layout is checked apart from the
 * class's own Read. The fixture names a file but does not create it: a test that reads must first
 * put one there.
 */
#include "events/RecordingInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestFolders.h"

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

void WriteFile(const std::string& path, const Bytes& bytes) {
    // Truncating lets a later call with fewer bytes, or none, leave a shorter file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The arguments follow the order of the fields in the file.
RecordingInfo Info(int32_t width, int32_t height, int32_t channels, int32_t rate, int32_t motion,
                   int32_t sound) {
    RecordingInfo info;
    info.width = width;
    info.height = height;
    info.audioChannels = channels;
    info.sampleRate = rate;
    info.motionCount = motion;
    info.soundCount = sound;
    return info;
}

// Compares field by field, so a field added to RecordingInfo goes unchecked until it is listed
// here.
bool Same(const RecordingInfo& a, const RecordingInfo& b) {
    return a.width == b.width && a.height == b.height && a.audioChannels == b.audioChannels &&
           a.sampleRate == b.sampleRate && a.motionCount == b.motionCount &&
           a.soundCount == b.soundCount;
}

class RecordingInfoTest : public testing::Test {
protected:
    // Must stay declared before m_path, whose initialiser uses the folder.
    test::TempFolder m_folder{"vyra-nfo"};
    std::string m_path = (m_folder.Path() / "2018-03-04_05.06.07.089.nfo").string();
};

TEST_F(RecordingInfoTest, WritesSixLittleEndianFieldsAndReadsThemBack) {
    const RecordingInfo info = Info(640, 480, 1, 16000, 2, -1);
    ASSERT_TRUE(info.Write(m_path));
    // 640 is 0x0280 and so starts 80 02; 16000 is 0x3E80; -1 is four FF bytes.
    EXPECT_EQ(ReadFile(m_path),
              (Bytes{0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0, 1,    0,    0,    0,
                     0x80, 0x3E, 0, 0, 2,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    struct stat status;
    ASSERT_EQ(stat(m_path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    RecordingInfo back;
    ASSERT_TRUE(back.Read(m_path));
    EXPECT_TRUE(Same(back, info));
}

// The rewrite replaces the 24 bytes where they are: the file never becomes
// shorter, and a longer file keeps its tail and its size.
TEST_F(RecordingInfoTest, RewritesInPlaceWithoutTruncating) {
    ASSERT_TRUE(Info(1, 2, 3, 4, 5, 6).Write(m_path));
    // Differs from the first write in every field, so a value left over from it would show.
    ASSERT_TRUE(Info(320, 240, 0, 0, 1, 0).Write(m_path));
    EXPECT_EQ(ReadFile(m_path).size(), 24u);
    RecordingInfo back;
    ASSERT_TRUE(back.Read(m_path));
    EXPECT_TRUE(Same(back, Info(320, 240, 0, 0, 1, 0)));

    // Six bytes more than the 24 written, which leaves a tail of six to compare.
    Bytes longer(30, 0xEE);
    WriteFile(m_path, longer);
    ASSERT_TRUE(Info(7, 8, 0, 0, 0, 0).Write(m_path));
    const Bytes after = ReadFile(m_path);
    ASSERT_EQ(after.size(), 30u);
    EXPECT_EQ(after[0], 7);
    EXPECT_EQ(Bytes(after.begin() + 24, after.end()), Bytes(6, 0xEE));
}

TEST_F(RecordingInfoTest, AShortFileLeavesTheMissingFieldsAsTheyWere) {
    WriteFile(m_path, {0x80, 0x02, 0, 0, 0xE0, 0x01});  // width and half a height
    RecordingInfo info;
    ASSERT_TRUE(info.Read(m_path));
    // A partial read still succeeds: E0 01 fills the low half of the height, and its upper bytes
    // keep their zeros, giving 480.
    EXPECT_TRUE(Same(info, Info(640, 0x01E0, 0, 0, 0, 0)));

    WriteFile(m_path, {});
    RecordingInfo empty;
    ASSERT_TRUE(empty.Read(m_path));
    EXPECT_TRUE(Same(empty, RecordingInfo()));
}

TEST_F(RecordingInfoTest, MissingFileOrFolderFails) {
    RecordingInfo info = Info(1, 1, 0, 0, 3, 0);
    EXPECT_FALSE(info.Read(m_path));
    // The starting values are not all zero, so a failed Read that reset the fields would be
    // noticed.
    EXPECT_TRUE(Same(info, Info(1, 1, 0, 0, 3, 0)));
    EXPECT_FALSE(info.Write((m_folder.Path() / "missing" / "x.nfo").string()));
}

TEST(RecordingInfoBoundsTest, BuildableSizesChannelsAndRates) {
    struct Case {
        RecordingInfo info;
        bool buildable;
    };
    // The cases sit on both sides of each limit: sides 1 to 16383, channels 0 to 8, and, with
    // audio, rates 1 to 384000.
    const Case cases[] = {
        {Info(640, 480, 0, 0, 0, 0), true},
        {Info(1, 1, 0, 12345, 0, 0), true},  // no audio: the rate does not matter
        {Info(16383, 16383, 8, 384000, 0, 0), true},
        {Info(640, 480, 1, 1, 0, 0), true},
        {Info(0, 480, 0, 0, 0, 0), false},
        {Info(640, 0, 0, 0, 0, 0), false},
        {Info(16384, 480, 0, 0, 0, 0), false},
        {Info(640, 16384, 0, 0, 0, 0), false},
        {Info(-640, 480, 0, 0, 0, 0), false},
        {Info(640, 480, 9, 16000, 0, 0), false},
        {Info(640, 480, -1, 16000, 0, 0), false},
        {Info(640, 480, 1, 0, 0, 0), false},
        {Info(640, 480, 1, 384001, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.info.width << "x" << c.info.height << " "
                                        << c.info.audioChannels << " ch " << c.info.sampleRate);
        EXPECT_EQ(c.info.IsBuildable(), c.buildable);
    }
}

}  // namespace
}  // namespace vyra
