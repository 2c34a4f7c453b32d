/*
 * Exercises Source and the LANSource derived from it as holders of a host, a sort order and, for
 * LANSource, an account hash and a camera index. The types are told apart by IsLAN and by the NAT
 * type that Reset leaves behind, 0 for Source and 255 for LANSource. A fresh LANSource must
 * already look like one that was reset.
 */
#include "core/LANSource.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/Source.h"

namespace vyra {
namespace {

const Host kHost(0, NetAddress(0xCB007107u, 13002), NetAddress(0xC0A80114u, 13002));

TEST(SourceTest, ConstructionAndReset) {
    Source source(kHost);
    EXPECT_EQ(source.GetHost().ToString(), kHost.ToString());
    EXPECT_EQ(source.GetSortOrder(), 0);
    EXPECT_FALSE(source.IsLAN());

    // The order is non-zero beforehand, so the zero checked below can only come from Reset.
    source.SetSortOrder(7);
    source.Reset();
    EXPECT_TRUE(source.GetHost().IsEmpty());
    EXPECT_EQ(source.GetHost().GetNpatType(), 0);
    EXPECT_EQ(source.GetSortOrder(), 0);
    EXPECT_FALSE(Source().IsLAN());
}

TEST(LANSourceTest, ResetMarksLanAndUnknownNat) {
    const LANSource fresh;
    EXPECT_TRUE(fresh.IsLAN());
    EXPECT_EQ(fresh.GetHost().GetNpatType(), 255);
    EXPECT_EQ(fresh.GetAccountHash().Length(), 0u);
    EXPECT_EQ(fresh.GetCameraIndex(), 0);

    LANSource source;
    source.SetHost(Host("0.0.0.0", 13002));
    source.SetSortOrder(4);
    source.SetAccountHash(ByteBuffer(20));
    source.SetCameraIndex(5);
    // Through the base, as a camera list holds it: the override runs.
    Source& base = source;
    base.Reset();
    EXPECT_TRUE(source.IsLAN());
    EXPECT_EQ(source.GetHost().GetNpatType(), 255);
    EXPECT_TRUE(source.GetHost().IsEmpty());
    EXPECT_EQ(source.GetSortOrder(), 0);
    EXPECT_EQ(source.GetAccountHash().Data(), nullptr);
    EXPECT_EQ(source.GetCameraIndex(), 0);
}

TEST(LANSourceTest, CopiesAreDeep) {
    LANSource original;
    original.SetHost(Host("0.0.0.0", 13002));
    original.SetSortOrder(9);
    original.SetAccountHash(ByteBuffer("00112233445566778899aabbccddeeff00112233"));
    original.SetCameraIndex(3);

    // The vector copies original before the host and hash change. If a copy shared either of them,
    // the checks below would see NAT type 1 or the replacement hash instead of the values set
    // first.
    std::vector<LANSource> copies{original};
    original.GetHost().SetNpatType(1);
    original.SetAccountHash(ByteBuffer(20));

    const LANSource& copy = copies.front();
    EXPECT_EQ(copy.GetHost().ToString(), "0.0.0.0:13002/0.0.0.0:13002");
    EXPECT_EQ(copy.GetHost().GetNpatType(), 0);  // the host set above, not Reset's 255
    EXPECT_EQ(copy.GetSortOrder(), 9);
    EXPECT_EQ(copy.GetAccountHash().ToHexString(), "00112233445566778899aabbccddeeff00112233");
    EXPECT_EQ(copy.GetCameraIndex(), 3);
    EXPECT_TRUE(copy.IsLAN());
}

}  // namespace
}  // namespace vyra
