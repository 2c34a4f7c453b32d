/*
 * Pins the byte layout of the datagrams exchanged with the server, in both directions. Builders
 * write into a buffer and return the length, or 0 when it is too small; their output is compared
 * as hex with strings assembled from shared header, host and relay pieces. Parsers are fed replies
 * made from the same pieces, and return an empty result for input they refuse. Requests start with
 * 49 bytes, the two ids, the local address and the opcode, while replies carry no address and
 * start with 41. The last test cuts each sample reply at every shorter length to show that no
 * parser accepts a partial one.
 */
#include "net/ServerProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HexText.h"

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

// Hex with spaces allowed between byte pairs.
Bytes FromHex(std::string_view hex) {
    // Spaces are dropped first, so the output size is half the count of remaining digits. An empty
    // string has to decode successfully too, because Reply passes one for replies that have no
    // payload.
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    Bytes out(digits.size() / 2);
    EXPECT_TRUE(DecodeHexPairs(digits, out.data())) << hex;
    return out;
}

std::string ToHex(const uint8_t* data, size_t length) {
    return HexString(data, static_cast<unsigned>(length));
}

std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Account hash 11..11, run identifier 22..22, local address 192.168.1.10:5000.
const std::string kHeaderIds = Repeat("11", 20) + Repeat("22", 20);
// An address takes eight bytes: four for the IP and four for the port, so 5000 is 00001388. This
// string must stay below kHeaderIds, since namespace-scope strings in one source file are
// initialised in order of definition.
const std::string kHeaderHex = kHeaderIds + "c0a8010a00001388";
// 1.2.3.4:1000 public, 10.0.0.5:2000 private.
const std::string kHostHex =
    "01020304000003e8"
    "0a000005000007d0";
// 5.6.7.8:443, private, key aa..aa.
const std::string kRelayHex =
    "05060708000001bb"
    "01" +
    Repeat("aa", 20);

class ServerProtocolTest : public ::testing::Test {
protected:
    ServerProtocolTest() {
        m_header.accountHash.fill(0x11);
        m_header.runId.fill(0x22);
        m_header.localAddress = NetAddress(0xc0a8010a, 5000);
    }

    // Hex of what the builder wrote, length checked against the buffer.
    std::string Written(int length) const {
        // These are non-fatal checks, so execution goes on after a failure; the clamp to zero
        // below keeps a negative length from turning into a huge size_t.
        EXPECT_GT(length, 0);
        EXPECT_LE(static_cast<size_t>(length), m_buffer.size());
        return ToHex(m_buffer.data(), static_cast<size_t>(length > 0 ? length : 0));
    }

    // Encodes to kHostHex: the public address first, then the private one, sixteen bytes in all.
    static Host TestHost() {
        return Host(0, NetAddress(0x01020304, 1000), NetAddress(0x0a000005, 2000));
    }
    static std::tm PorchTime() {
        std::tm t{};
        // tm_year counts from 1900 and tm_mon from zero, so these values mean 4 March 2018.
        t.tm_year = 2018 - 1900;
        t.tm_mon = 2;
        t.tm_mday = 4;
        t.tm_hour = 5;
        t.tm_min = 6;
        t.tm_sec = 7;
        return t;
    }

    ServerPacketHeader m_header;
    // Shared by all builder calls within a test, so each result must be checked before the next
    // call overwrites it.
    std::array<uint8_t, kServerDatagramSize> m_buffer{};
};

TEST_F(ServerProtocolTest, HeaderIsHashRunIdAddressOpcode) {
    EXPECT_EQ(Written(BuildServerHeader(m_buffer, m_header, 0x50)), kHeaderHex + "50");
    EXPECT_EQ(Written(BuildKeepAlive(m_buffer, m_header)), kHeaderHex + "02");
    EXPECT_EQ(Written(BuildPorterResponse(m_buffer, m_header)), kHeaderHex + "31");

    // The header is 20 + 20 + 8 + 1 = 49 bytes, so 48 is one short and the builder has to return 0
    // rather than drop the opcode.
    uint8_t small[48];
    EXPECT_EQ(BuildServerHeader(small, m_header, 0), 0);
}

TEST_F(ServerProtocolTest, PingPayloads) {
    struct Case {
        const char* name;
        PingFields fields;
        std::string payloadHex;
    };
    // The baseline: no local host is set, which shows as 01 in the first payload byte, against 00
    // once a host is known.
    PingFields registering;
    registering.sortOrderIndex = 3;

    PingFields registered;
    registered.localHost = TestHost();
    registered.localHost.SetNpatType(2);
    // The type 2 and the camera type 1 below differ on purpose, so the expected bytes 01 02 also
    // fix their order.
    registered.portRangeSet = true;
    registered.localPort = 5000;
    registered.cameraType = 1;
    // The index is sent as one byte, so only the low eight bits survive: 0x1ff goes out as ff.
    registered.sortOrderIndex = 0x1ff;

    PingFields routerOnly = registering;
    // Either this flag or portRangeSet makes the ping report the local port; here 5001 goes out as
    // 00001389.
    routerOnly.autoConfigRouter = true;
    routerOnly.localPort = 5001;

    // With neither flag set, the port field is still present but holds zero, although localPort is
    // 5001.
    PingFields portNotReported = registering;
    portNotReported.localPort = 5001;

    // A listener that already has a relay pair adds nothing, so this ping has the same bytes as
    // the baseline.
    PingFields busyListener = registering;
    busyListener.hasRelayListener = true;
    busyListener.relayPairCount = 1;
    busyListener.relayPort = 13000;

    // Only a listener with no pairs is advertised, by appending its four-byte port (13000 is
    // 000032c8) and its twenty-byte key.
    PingFields idleListener = busyListener;
    idleListener.relayPairCount = 0;
    idleListener.relayKey.fill(0x5a);

    const Case cases[] = {
        {"registering", registering, "01 01 01030407 00000000 00 00 03"},
        {"registered", registered, "00 01 01030407 00001388 01 02 ff"},
        {"router", routerOnly, "01 01 01030407 00001389 00 00 03"},
        {"port off", portNotReported, "01 01 01030407 00000000 00 00 03"},
        {"busy listener", busyListener, "01 01 01030407 00000000 00 00 03"},
        {"idle listener", idleListener,
         "01 01 01030407 00000000 00 00 03 000032c8" + Repeat("5a", 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = FromHex(c.payloadHex);
        const int length = BuildPing(m_buffer, m_header, c.fields);
        // Fatal, so a wrong length stops the test before the contents are compared.
        ASSERT_EQ(static_cast<size_t>(length), 49 + payload.size());
        EXPECT_EQ(Written(length), kHeaderHex + "00" + ToHex(payload.data(), payload.size()));
    }
    // 49 header bytes plus 13 fixed payload bytes give 62; the idle listener's 4 + 20 bytes raise
    // that to 86.
    EXPECT_EQ(BuildPing(m_buffer, m_header, registering), 62);
    EXPECT_EQ(BuildPing(m_buffer, m_header, busyListener), 62);
    EXPECT_EQ(BuildPing(m_buffer, m_header, idleListener), 86);
}

TEST_F(ServerProtocolTest, SmallPayloadDatagrams) {
    EXPECT_EQ(Written(BuildNpatTest(m_buffer, m_header, 1, 50000, 0x12345678)), kHeaderHex + "03" +
                                                                                    "01"
                                                                                    "01"
                                                                                    "0000c350"
                                                                                    "12345678");
    EXPECT_EQ(Written(BuildNpatTest2(m_buffer, m_header, 50001)), kHeaderHex + "04" + "0000c351");
    // Port 0 leaves the port field out altogether, rather than sending four zero bytes. The next
    // call, with 40000, appends 00009c40.
    EXPECT_EQ(Written(BuildPierceOk(m_buffer, m_header, TestHost(), 0)),
              kHeaderHex + "21" + kHostHex);
    EXPECT_EQ(Written(BuildPierceOk(m_buffer, m_header, TestHost(), 40000)),
              kHeaderHex + "21" + kHostHex + "00009c40");
    EXPECT_EQ(Written(BuildZipperRequest(m_buffer, m_header, TestHost(), 2)),
              kHeaderHex + "22" + kHostHex + "00000002");
}

TEST_F(ServerProtocolTest, ConnectRequestCarriesRelaysAndKey) {
    const Host local(0, NetAddress(0x0b0b0b0b, 3000));
    // With no relays the payload ends at the zero count and no key follows. The count sits at
    // offset 49 + 16 + 1 + 4 = 70, the index checked further down.
    EXPECT_EQ(Written(BuildConnectRequest(m_buffer, m_header, TestHost(), local, {})),
              kHeaderHex + "10" + kHostHex +
                  "ff"
                  "00000000"
                  "00");

    // The buffer is built from hex text, so forty digits become the twenty aa bytes that kRelayHex
    // expects.
    const ProxyEntry relay(NetAddress(0x05060708, 443), true, ByteBuffer(Repeat("aa", 20).c_str()));
    const ProxyEntry relays[] = {relay};
    // Key: SHA-1 of the source's host bytes followed by the local host's.
    EXPECT_EQ(Written(BuildConnectRequest(m_buffer, m_header, TestHost(), local, relays)),
              kHeaderHex + "10" + kHostHex +
                  "ff"
                  "00000000"
                  "01" +
                  kRelayHex + "74199e8d848bb5b1faa4c7e340d5a20f06b647eb");

    // More relays than fit: the datagram stays within the buffer.
    const std::vector<ProxyEntry> many(200, relay);
    const int length = BuildConnectRequest(m_buffer, m_header, TestHost(), local, many);
    EXPECT_LE(length, static_cast<int>(kServerDatagramSize));
    // The count byte must give the number of relays actually written, not the 200 offered, or a
    // reader would look for the key in the wrong place.
    EXPECT_EQ(m_buffer[70], kMaxConnectRequestRelays);
    // 71 bytes precede the relays, each relay takes 8 + 1 + 20 = 29, and the twenty-byte key still
    // follows the shortened list.
    EXPECT_EQ(length, static_cast<int>(71 + 29 * kMaxConnectRequestRelays + 20));
}

TEST_F(ServerProtocolTest, AlertsCarryDescriptionTimeHashEventName) {
    // The text starts with a backslash and the letter n, two characters (5c6e) rather than a
    // newline. With the date, three spaces and the time it is 2 + 10 + 3 + 8 = 23 characters, the
    // number the truncation test subtracts.
    EXPECT_EQ(FormatAlertTime(PorchTime()), "\\n2018-03-04   05:06:07");

    const std::string porch = "506f726368";
    const std::string time =
        "5c6e"
        "323031382d30332d3034"
        "202020"
        "30353a30363a3037";
    const std::string hash = "00112233445566778899aabbccddeeff00112233";
    MotionAlertFields fields;
    fields.description = "Porch";
    fields.localTime = PorchTime();
    fields.cameraHashHex = hash;
    fields.eventName = "ev1";
    // The description appears twice: first joined to the time and closed by one NUL, then alone at
    // the end. The hash between them has no terminator, as its length is fixed at twenty bytes.
    EXPECT_EQ(Written(BuildMotionNotification(m_buffer, m_header, fields)),
              kHeaderHex + "50" + porch + time + "00" + hash +
                  "657631"
                  "00" +
                  porch + "00");

    fields.eventName = "";
    // Text that is not valid hex still fills the field, with twenty zero bytes, so the fields
    // after it keep their places. The empty event name likewise still sends its NUL.
    fields.cameraHashHex = "not hex";
    EXPECT_EQ(Written(BuildMotionNotification(m_buffer, m_header, fields)),
              kHeaderHex + "50" + porch + time + "00" + Repeat("00", 20) + "00" + porch + "00");

    // A sound alert stops after the first text and its NUL; it has no hash, event name or second
    // description.
    EXPECT_EQ(Written(BuildSoundNotification(m_buffer, m_header, "Porch", PorchTime())),
              kHeaderHex + "52" + porch + time + "00");
}

// Checks structure only: the lead byte gives the length and the following bytes must have the form
// 10xxxxxx. That is enough to catch a character cut in half. For e2 82 ac the lead byte shifted
// right by four is 14, so three bytes are needed, and a string ending after 82 fails.
bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<uint8_t>(s[i]);
        const size_t n = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<uint8_t>(s[i + k]) & 0xc0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

TEST_F(ServerProtocolTest, LongDescriptionIsCutToFitOnUtf8Boundary) {
    // 2000 three-byte characters, with short and overlong event names.
    std::string description;
    for (int i = 0; i < 2000; ++i) description += "\xe2\x82\xac";
    const std::string longEvent(3000, 'e');
    for (const std::string& event : {std::string("ev1"), longEvent}) {
        SCOPED_TRACE(event.size());
        // Clears the previous round's bytes, since the walk below finds each field's end by
        // looking for a NUL.
        m_buffer.fill(0);
        MotionAlertFields fields{description, PorchTime(), "", event};
        const int length = BuildMotionNotification(m_buffer, m_header, fields);
        ASSERT_GT(length, 0);
        ASSERT_LE(length, static_cast<int>(kServerDatagramSize));
        // Walk the fields: text+time, NUL, hash, event, NUL, description, NUL.
        const char* p = reinterpret_cast<const char*>(m_buffer.data()) + 49;
        const std::string first(p);
        ASSERT_GE(first.size(), 23u);
        // Removes the 23-character time suffix. The time has to survive in full, so only the
        // description in front of it may be cut.
        const std::string firstDescription = first.substr(0, first.size() - 23);
        // Skips the NUL and the twenty hash bytes. The hash may contain zeros, so it has to be
        // stepped over by size, not searched for a terminator.
        p += first.size() + 1 + 20;
        const std::string eventSent(p);
        p += eventSent.size() + 1;
        const std::string second(p);
        p += second.size() + 1;
        // The walk must end exactly at the returned length, which shows that there are no stray
        // bytes and that the final NUL is counted.
        EXPECT_EQ(p - reinterpret_cast<const char*>(m_buffer.data()), length);
        // Both copies of the description must be cut at the same point.
        EXPECT_EQ(firstDescription, second);
        EXPECT_TRUE(ValidUtf8(second));
        EXPECT_EQ(description.compare(0, second.size(), second), 0);
        // A 3000-byte event name may not squeeze out the description, and the check on eventSent
        // below requires the reverse as well.
        EXPECT_GT(second.size(), 300u);
        EXPECT_EQ(event.compare(0, eventSent.size(), eventSent), 0);
        EXPECT_FALSE(eventSent.empty());
    }

    const int sound = BuildSoundNotification(m_buffer, m_header, description, PorchTime());
    ASSERT_GT(sound, 0);
    EXPECT_LE(sound, static_cast<int>(kServerDatagramSize));
    const std::string text(reinterpret_cast<const char*>(m_buffer.data()) + 49);
    // Header, text and one NUL account for the whole datagram.
    EXPECT_EQ(static_cast<int>(49 + text.size() + 1), sound);
    EXPECT_TRUE(ValidUtf8(text.substr(0, text.size() - 23)));

    // A buffer smaller than the datagram is refused, not overrun.
    std::array<uint8_t, 100> small{};
    EXPECT_EQ(BuildSoundNotification(small, m_header, description, PorchTime()), 0);
    // One byte less than the 62 that a ping without relay data needs.
    EXPECT_EQ(BuildPing(std::span<uint8_t>(small.data(), 61), m_header, PingFields{}), 0);
}

// Builds a reply as it arrives: both ids, the opcode at index 40, then the payload. There is no
// local address, unlike in the request header.
Bytes Reply(uint8_t opcode, std::string_view payloadHex) {
    Bytes out = FromHex(kHeaderIds);
    out.push_back(opcode);
    const Bytes payload = FromHex(payloadHex);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(ServerReplyTest, AcceptedOnlyWhenBothIdsMatch) {
    ServerId hash;
    hash.fill(0x11);
    ServerId run;
    run.fill(0x22);
    const Bytes good = Reply(ServerOps::OP_SERVER_NPAT_RETEST, "");
    ASSERT_EQ(good.size(), 41u);
    EXPECT_TRUE(ServerReplyMatches(good, hash, run));

    Bytes foreignHash = good;
    // Changing the first byte of the hash and, below, the last byte of the run id shows that the
    // comparison covers both ends of the forty bytes.
    foreignHash[0] ^= 1;
    Bytes otherRun = good;
    otherRun[39] ^= 0x80;
    EXPECT_FALSE(ServerReplyMatches(foreignHash, hash, run));
    EXPECT_FALSE(ServerReplyMatches(otherRun, hash, run));
    // Forty bytes hold both matching ids but no opcode, so the reply is still refused.
    EXPECT_FALSE(ServerReplyMatches(std::span(good).first(40), hash, run));

    const Host first(0, NetAddress(0x01010101, kServerPort));
    const Host second(0, NetAddress(0x02020202, kServerPort));
    // Matching either of the two hosts is enough, but address and port must both agree, as the
    // next two checks show.
    EXPECT_TRUE(IsFromServer(NetAddress(0x02020202, kServerPort), first, second));
    EXPECT_FALSE(IsFromServer(NetAddress(0x02020202, kServerPort + 1), first, second));
    EXPECT_FALSE(IsFromServer(NetAddress(0x03030303, kServerPort), first, second));
}

TEST(ServerReplyTest, ParsesEachReply) {
    const Host expectedHost(0, NetAddress(0x01020304, 1000), NetAddress(0x0a000005, 2000));
    // Compares the two addresses only; the type byte is checked separately in the replies that
    // carry one.
    auto sameHost = [&](const Host& h) {
        return h.GetPublicAddress().Equals(expectedHost.GetPublicAddress()) &&
               h.GetPrivateAddress().Equals(expectedHost.GetPrivateAddress());
    };

    const auto pong = ParsePong(Reply(1, kHostHex + "02"));
    ASSERT_TRUE(pong);
    EXPECT_TRUE(sameHost(pong->host));
    EXPECT_EQ(pong->npatType, 2);

    const auto keepAlive = ParseKeepAlive(Reply(2, kHostHex));
    ASSERT_TRUE(keepAlive);
    EXPECT_TRUE(sameHost(keepAlive->host));

    const auto connect =
        ParseConnectResponse(Reply(17, kHostHex + "01" + kRelayHex + Repeat("cc", 20)));
    ASSERT_TRUE(connect);
    EXPECT_TRUE(sameHost(connect->source));
    ASSERT_EQ(connect->relays.size(), 1u);
    EXPECT_EQ(connect->relays[0].GetAddress().ToString(), "5.6.7.8:443");
    EXPECT_TRUE(connect->relays[0].IsPrivate());
    EXPECT_EQ(connect->relays[0].GetKey().ToHexString(), Repeat("aa", 20));
    EXPECT_EQ(connect->key.ToHexString(), Repeat("cc", 20));
    // A negative count means no relays and no key.
    const auto negative = ParseConnectResponse(Reply(17, kHostHex + "ff"));
    ASSERT_TRUE(negative);
    EXPECT_TRUE(negative->relays.empty());
    EXPECT_EQ(negative->key.Length(), 0u);

    const auto proxy = ParseProxyResponse(Reply(20, "02" + kRelayHex + kRelayHex));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->relays.size(), 2u);

    const auto pierceNone = ParsePierceRequest(Reply(32, kHostHex + "03"
                                                                    "00"));
    ASSERT_TRUE(pierceNone);
    EXPECT_EQ(pierceNone->npatType, 3);
    EXPECT_TRUE(pierceNone->relays.empty());
    EXPECT_EQ(pierceNone->token.Length(), 0u);
    const Bytes pierceTwo = Reply(32, kHostHex +
                                          "01"
                                          "02" +
                                          kRelayHex + kRelayHex + Repeat("dd", 20));
    // 41 header bytes, a 16-byte host, the type and the count make 59; two relays of 29 make 58;
    // the token adds 20.
    EXPECT_EQ(pierceTwo.size(), 59u + 58u + 20u);
    const auto pierce = ParsePierceRequest(pierceTwo);
    ASSERT_TRUE(pierce);
    EXPECT_TRUE(sameHost(pierce->viewer));
    EXPECT_EQ(pierce->relays.size(), 2u);
    EXPECT_EQ(pierce->token.ToHexString(), Repeat("dd", 20));

    const auto gap = ParseZipperGapPort(Reply(35, kHostHex));
    ASSERT_TRUE(gap);
    EXPECT_TRUE(sameHost(gap->host));

    // The port comes first here, ahead of the host, in four bytes: 000032ca is 13002.
    const auto porter = ParsePorterRequest(Reply(48, "000032ca" + kHostHex + "00"));
    ASSERT_TRUE(porter);
    EXPECT_EQ(porter->port, 13002);
    EXPECT_TRUE(sameHost(porter->viewer));
    EXPECT_TRUE(porter->relays.empty());
    // Only the low sixteen bits of the port field are kept, so 000132ca also gives 13002.
    const auto porterHigh =
        ParsePorterRequest(Reply(48, "000132ca" + kHostHex + "01" + kRelayHex + Repeat("ee", 20)));
    ASSERT_TRUE(porterHigh);
    EXPECT_EQ(porterHigh->port, 13002);
    EXPECT_EQ(porterHigh->token.ToHexString(), Repeat("ee", 20));

    // The account's own host comes first, then a four-byte count and, for each source, a host plus
    // one type byte. That byte is unsigned here, so ff reads as 255.
    const auto sources =
        ParseAccountSourcesResponse(Reply(65, kHostHex + "00000002" + kHostHex + "01" +
                                                  "0b0b0b0b00000bb8"
                                                  "0b0b0b0b00000bb8"
                                                  "ff"));
    ASSERT_TRUE(sources);
    EXPECT_TRUE(sameHost(sources->self));
    ASSERT_EQ(sources->sources.size(), 2u);
    EXPECT_TRUE(sameHost(sources->sources[0]));
    EXPECT_EQ(sources->sources[0].GetNpatType(), 1);
    EXPECT_EQ(sources->sources[1].GetPublicAddress().ToString(), "11.11.11.11:3000");
    EXPECT_EQ(sources->sources[1].GetNpatType(), 255);
    // This count is signed as well: ffffffff is -1 and gives an empty list instead of a refusal.
    const auto noSources = ParseAccountSourcesResponse(Reply(65, kHostHex + "ffffffff"));
    ASSERT_TRUE(noSources);
    EXPECT_TRUE(noSources->sources.empty());

    const auto ok = ParseNotificationOk(Reply(81, "00"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 0);
    EXPECT_EQ(ParseNotificationOk(Reply(83, "07"))->status, 7);

    // The opcode selects the parser, and the variant in body must hold the matching type. An
    // unknown opcode and the ping opcode, which is only valid in a request, are both refused
    // below.
    const auto dispatched = ParseServerReply(pierceTwo);
    ASSERT_TRUE(dispatched);
    EXPECT_EQ(dispatched->opcode, ServerOps::OP_SERVER_PIERCE_REQUEST);
    EXPECT_TRUE(std::holds_alternative<PierceRequest>(dispatched->body));
    EXPECT_FALSE(ParseServerReply(Reply(99, kHostHex)));
    EXPECT_FALSE(ParseServerReply(Reply(ServerOps::OP_SERVER_PING, kHostHex)));
    EXPECT_TRUE(ParseServerReply(Reply(ServerOps::OP_SERVER_CONNECT_ERROR, "")));
}

TEST(ServerReplyTest, EveryShortDatagramIsRefused) {
    // Each is the shortest datagram its parser accepts; every prefix of it is
    // refused.
    const Bytes minimal[] = {
        Reply(1, kHostHex + "02"),
        Reply(2, kHostHex),
        Reply(5, ""),
        Reply(17, kHostHex + "00"),
        Reply(17, kHostHex + "01" + kRelayHex + Repeat("cc", 20)),
        Reply(18, ""),
        Reply(20, "00"),
        Reply(20, "02" + kRelayHex + kRelayHex),
        Reply(32, kHostHex + "03"
                             "00"),
        Reply(32, kHostHex +
                      "01"
                      "02" +
                      kRelayHex + kRelayHex + Repeat("dd", 20)),
        Reply(35, kHostHex),
        Reply(48, "000032ca" + kHostHex + "00"),
        Reply(48, "000032ca" + kHostHex + "01" + kRelayHex + Repeat("ee", 20)),
        Reply(65, kHostHex + "00000000"),
        Reply(65, kHostHex + "00000001" + kHostHex + "01"),
        Reply(81, "00"),
        Reply(83, "00"),
    };
    for (const Bytes& full : minimal) {
        // Index 40 is the opcode. Together with the size it identifies the failing sample, as some
        // opcodes appear more than once.
        SCOPED_TRACE(static_cast<int>(full[40]));
        SCOPED_TRACE(full.size());
        // Shows that the full datagram is accepted, without which the refusals below would prove
        // nothing.
        EXPECT_TRUE(ParseServerReply(full));
        for (size_t length = 0; length < full.size(); ++length) {
            // Exactly length bytes on the heap, so a read past them shows under ASan.
            const Bytes prefix(full.begin(), full.begin() + static_cast<long>(length));
            EXPECT_FALSE(ParseServerReply(prefix)) << length;
        }
    }
    // A count larger than what arrived is refused before anything is read.
    EXPECT_FALSE(ParseAccountSourcesResponse(Reply(65, kHostHex + "7fffffff" + kHostHex + "01")));
    EXPECT_FALSE(ParseProxyResponse(Reply(20, "7f" + kRelayHex)));
    // Both announced relays are present here; what is missing is the twenty-byte token that must
    // follow a non-zero count.
    EXPECT_FALSE(
        ParsePorterRequest(Reply(48, "000032ca" + kHostHex + "02" + kRelayHex + kRelayHex)));
}

}  // namespace
}  // namespace vyra
