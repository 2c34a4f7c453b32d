/*
 * Checks SessionCipher from the key exchange to the encrypted bytes, using Crypto++ and the
 * openssl command as independent references. ViewerPeer plays the other side of the exchange and
 * yields the agreed value; Layout cuts that value into keys and IVs, and RawCbcRun repeats the
 * encryption with them. Envelopes (Encrypt and Decrypt) form a CBC chain in each direction, so
 * their order matters, while the calls with a sequence number stand alone. Most checks therefore
 * start from a newly keyed cipher, whose chains are still at the agreed IV.
 */
#include "core/SessionCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/des.h>
#include <cryptopp/dh.h>
#include <cryptopp/integer.h>
#include <cryptopp/modes.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/DiffieHellmanGroup.h"
#include "core/HexText.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const ByteBuffer& buffer) {
    // An empty buffer is handled first, so no pointer arithmetic is done on its data pointer.
    return buffer.Length() == 0 ? Bytes() : Bytes(buffer.Data(), buffer.Data() + buffer.Length());
}

ByteBuffer ToBuffer(const Bytes& bytes) {
    return ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}

Bytes Pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    // Steps of 7 wrap modulo 256 and repeat only after 256 bytes, so blocks within a short message
    // differ. Pattern(3, 1) is 1, 8, 15.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

Bytes Slice(const Bytes& bytes, size_t offset, size_t length) {
    // The range is not checked: offset + length must not go past the end of bytes.
    return Bytes(bytes.begin() + static_cast<long>(offset),
                 bytes.begin() + static_cast<long>(offset + length));
}

Bytes Concat(Bytes a, const Bytes& b) {
    // a was taken by value, so the caller's vector stays as it was.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

CryptoPP::Integer Prime() {
    return CryptoPP::Integer(DiffieHellmanGroup::kPrime);
}

Bytes Encode(const CryptoPP::Integer& value, size_t length) {
    Bytes bytes(length);
    // Encode writes the high byte first and fills up with zeros on the left, so a small number
    // still takes the full length.
    value.Encode(bytes.data(), length);
    return bytes;
}

// Key and block lengths and where each key sits in the agreed value, written
// from the layout table rather than taken from the class.
struct Layout {
    size_t key;
    size_t block;
    // The four parts follow one another and take 2 * (key + block) bytes. For type 1 that is
    // envelope key 0 to 15, envelope IV 16 to 31, sequence key 32 to 47 and sequence IV 48 to 63.
    // Type 2 uses the most, 96 of the 128 agreed bytes.
    Bytes EnvelopeKey(const Bytes& agreed) const { return Slice(agreed, 0, key); }
    Bytes EnvelopeIv(const Bytes& agreed) const { return Slice(agreed, key, block); }
    Bytes SequenceKey(const Bytes& agreed) const { return Slice(agreed, key + block, key); }
    Bytes SequenceIv(const Bytes& agreed, uint32_t sequence) const {
        Bytes iv = Slice(agreed, 2 * key + block, block);
        // The sequence number replaces the first four IV bytes, high byte first, and the rest
        // stays as agreed. Sequence 5 gives 0, 0, 0, 5 in front.
        iv[0] = static_cast<uint8_t>(sequence >> 24);
        iv[1] = static_cast<uint8_t>(sequence >> 16);
        iv[2] = static_cast<uint8_t>(sequence >> 8);
        iv[3] = static_cast<uint8_t>(sequence);
        return iv;
    }
};

Layout LayoutOf(int8_t type) {
    // Any type other than 0 and 1 gets the lengths of type 2, so callers must pass a valid type.
    return type == 0 ? Layout{8, 8} : type == 1 ? Layout{16, 16} : Layout{32, 16};
}

// CBC without padding, straight on Crypto++: the test's own oracle.
Bytes RawCbcRun(int8_t type, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input) {
    Bytes out(input.size());
    // The lambda is generic because the four ciphers below are unrelated types. Each call builds a
    // new cipher from iv, so nothing is carried over between runs, and the input must be whole
    // blocks.
    auto run = [&](auto&& cipher) { cipher.ProcessData(out.data(), input.data(), input.size()); };
    if (type == 0) {
        if (encrypt)
            run(CryptoPP::CBC_Mode<CryptoPP::DES>::Encryption(key.data(), key.size(), iv.data()));
        else
            run(CryptoPP::CBC_Mode<CryptoPP::DES>::Decryption(key.data(), key.size(), iv.data()));
    } else {
        if (encrypt)
            run(CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption(key.data(), key.size(), iv.data()));
        else
            run(CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption(key.data(), key.size(), iv.data()));
    }
    return out;
}

Bytes Pkcs7(Bytes bytes, size_t block) {
    // The result lies between 1 and block, never 0: 37 bytes with block 16 get eleven bytes of 11,
    // and 16 bytes get a whole block of 16s. The last byte therefore always tells how much to
    // remove.
    const size_t added = block - bytes.size() % block;
    bytes.insert(bytes.end(), added, static_cast<uint8_t>(added));
    return bytes;
}

// A viewer's side of the key exchange, written on Crypto++ from the group
// constants alone, so the test knows the agreed value.
class ViewerPeer {
public:
    ViewerPeer() {
        // The group must be set first, because the key lengths below come from it, and both
        // buffers need their size before GenerateKeyPair writes into them.
        m_domain.AccessGroupParameters().Initialize(
            Prime(), CryptoPP::Integer(DiffieHellmanGroup::kSubgroupOrder),
            CryptoPP::Integer(DiffieHellmanGroup::kGenerator));
        m_private.New(m_domain.PrivateKeyLength());
        m_public.New(m_domain.PublicKeyLength());
        m_domain.GenerateKeyPair(m_rng, m_private, m_public);
    }
    ByteBuffer PublicKey() const {
        return ByteBuffer(m_public.data(), static_cast<unsigned>(m_public.size()));
    }
    Bytes AgreeWith(const ByteBuffer& theirs) {
        Bytes agreed(m_domain.AgreedValueLength());
        // Agree takes a bare pointer and reads a full public key from it, so theirs must be 128
        // bytes long for this group. It returns false for a value it does not accept, which fails
        // the test here.
        EXPECT_TRUE(m_domain.Agree(agreed.data(), m_private, theirs.Data()));
        return agreed;
    }

private:
    CryptoPP::AutoSeededRandomPool m_rng;
    CryptoPP::DH m_domain;
    CryptoPP::SecByteBlock m_private;
    CryptoPP::SecByteBlock m_public;
};

// A cipher of the given type keyed with the peer; agreed receives the value.
std::unique_ptr<SessionCipher> ReadyCipher(int8_t type, Bytes* agreed = nullptr) {
    auto cipher = std::make_unique<SessionCipher>();
    ViewerPeer peer;
    // The type comes before the agreement because Agree is what puts it into effect. These are
    // EXPECT checks because ASSERT returns without a value and does not compile in a function that
    // returns one.
    EXPECT_TRUE(cipher->SetType(type));
    EXPECT_TRUE(cipher->Agree(peer.PublicKey()));
    const Bytes value = peer.AgreeWith(cipher->GetPublicKey());
    if (agreed != nullptr)
        *agreed = value;
    return cipher;
}

// Two ciphers keyed with each other.
struct Pair {
    SessionCipher a;
    SessionCipher b;
    // Each side gets the other's public key, so both reach the same agreed value. What a encrypts
    // b can decrypt, and the other way round, without the test knowing the keys.
    explicit Pair(int8_t type) {
        EXPECT_TRUE(a.SetType(type));
        EXPECT_TRUE(b.SetType(type));
        EXPECT_TRUE(a.Agree(b.GetPublicKey()));
        EXPECT_TRUE(b.Agree(a.GetPublicKey()));
    }
};

TEST(SessionCipherTest, GroupIsTheSafePrimeWithGeneratorOfOrderQ) {
    const CryptoPP::Integer p = Prime();
    const CryptoPP::Integer q(DiffieHellmanGroup::kSubgroupOrder);
    const CryptoPP::Integer g(DiffieHellmanGroup::kGenerator);
    EXPECT_EQ(p.BitCount(), 1024u);
    EXPECT_EQ(p.ByteCount(), DiffieHellmanGroup::kPrimeLength);
    // With p = 2q + 1 and both prime, the only subgroup orders are 1, 2, q and 2q. As 3^q mod p is
    // 1, q is prime and 3 is not 1, the order of 3 is exactly q.
    EXPECT_EQ(q, (p - 1) / 2);
    EXPECT_TRUE(CryptoPP::IsPrime(p));
    EXPECT_TRUE(CryptoPP::IsPrime(q));
    EXPECT_EQ(g, CryptoPP::Integer(3));
    EXPECT_EQ(a_exp_b_mod_c(g, q, p), CryptoPP::Integer::One());
    // The second Oakley group: 64 one bits at each end.
    EXPECT_EQ(p >> 960, (CryptoPP::Integer::Power2(64) - 1));
    EXPECT_EQ(p % CryptoPP::Integer::Power2(64), (CryptoPP::Integer::Power2(64) - 1));
}

TEST(SessionCipherTest, EdgeCases) {
    // 32 bytes are two AES blocks or four DES blocks, so the same text ends on a block boundary
    // for each type.
    const Bytes twoBlocks = Pattern(32, 3);
    struct Case {
        const char* name;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"AES: 16 bytes take a whole block of padding, each byte 16",
         [] {
             for (int8_t type : {int8_t{1}, int8_t{2}}) {
                 Bytes agreed;
                 auto cipher = ReadyCipher(type, &agreed);
                 const Layout layout = LayoutOf(type);
                 // Decrypting without removing the padding makes the added bytes visible: 16 bytes
                 // of text and 16 of padding give 32.
                 const Bytes sent = ToBytes(cipher->Encrypt(ToBuffer(Pattern(16, 1))));
                 ASSERT_EQ(sent.size(), 32u);
                 const Bytes plain = RawCbcRun(type, false, layout.EnvelopeKey(agreed),
                                               layout.EnvelopeIv(agreed), sent);
                 EXPECT_EQ(Slice(plain, 16, 16), Bytes(16, 16));
             }
         }},
        {"AES: 15 bytes take one padding byte of value 1",
         [] {
             Bytes agreed;
             auto cipher = ReadyCipher(2, &agreed);
             const Bytes sent = ToBytes(cipher->Encrypt(ToBuffer(Pattern(15, 1))));
             ASSERT_EQ(sent.size(), 16u);
             const Bytes plain = RawCbcRun(2, false, LayoutOf(2).EnvelopeKey(agreed),
                                           LayoutOf(2).EnvelopeIv(agreed), sent);
             EXPECT_EQ(plain, Concat(Pattern(15, 1), Bytes{1}));
         }},
        {"DES: 5 bytes encrypt to 8",
         [] {
             auto cipher = ReadyCipher(0);
             EXPECT_EQ(cipher->Encrypt(ToBuffer(Pattern(5, 1))).Length(), 8u);
             EXPECT_EQ(ToBytes(cipher->Pad(ToBuffer(Pattern(5, 1)))),
                       Concat(Pattern(5, 1), Bytes{3, 3, 3}));
         }},
        {"envelopes decrypt only in order, only after the first",
         [&] {
             for (int8_t type : {int8_t{0}, int8_t{1}, int8_t{2}}) {
                 Pair inOrder(type);
                 const ByteBuffer e1 = inOrder.a.Encrypt(ToBuffer(twoBlocks));
                 const ByteBuffer e2 = inOrder.a.Encrypt(ToBuffer(twoBlocks));
                 EXPECT_FALSE(e1 == e2);  // the chain goes on, equal texts differ
                 EXPECT_EQ(ToBytes(inOrder.b.Decrypt(e1)), twoBlocks);
                 EXPECT_EQ(ToBytes(inOrder.b.Decrypt(e2)), twoBlocks);

                 Pair swapped(type);
                 const ByteBuffer f1 = swapped.a.Encrypt(ToBuffer(twoBlocks));
                 const ByteBuffer f2 = swapped.a.Encrypt(ToBuffer(twoBlocks));
                 // f2 continues from the last block of f1, but the receiver is still at the agreed
                 // IV. In CBC a wrong previous block spoils only the first block, so the padding
                 // still checks out and the text is wrong rather than empty.
                 EXPECT_NE(ToBytes(swapped.b.Decrypt(f2)), twoBlocks);
                 // f1 would have been right as the first envelope, but decrypting f2 has already
                 // moved the receiver's chain off the agreed IV.
                 EXPECT_NE(ToBytes(swapped.b.Decrypt(f1)), twoBlocks);
             }
         }},
        {"per-sequence: sequences 0 and 1 differ, one sequence repeats",
         [&] {
             auto ready = ReadyCipher(1);
             const ByteBuffer material = SessionCipher::DeriveKeyMaterial("admin", "secret");
             SessionCipher derived(&material);
             // The loop covers a cipher keyed by agreement and one made from derived material,
             // which needs no Agree before it encrypts by sequence.
             for (const SessionCipher* cipher : {ready.get(), &derived}) {
                 const ByteBuffer plain = ToBuffer(twoBlocks);
                 const ByteBuffer s0 = cipher->EncryptWithSequence(plain, 0);
                 ASSERT_EQ(s0.Length(), 48u);
                 EXPECT_FALSE(s0 == cipher->EncryptWithSequence(plain, 1));
                 // The same bytes come out after sequence 1 was used in between, so one call
                 // leaves nothing behind for the next.
                 EXPECT_TRUE(s0 == cipher->EncryptWithSequence(plain, 0));
                 EXPECT_EQ(ToBytes(cipher->DecryptWithSequence(s0, 0)), twoBlocks);
             }
         }},
        {"SetType refuses 3 and 255 and the type stays 2",
         [] {
             SessionCipher cipher;
             EXPECT_FALSE(cipher.SetType(3));
             // As int8_t the value 255 becomes -1, so this checks a negative type, as does -128
             // below.
             EXPECT_FALSE(cipher.SetType(static_cast<int8_t>(255)));
             EXPECT_FALSE(cipher.SetType(-128));
             EXPECT_EQ(cipher.GetType(), 2);
             ViewerPeer peer;
             // The refused types must not have been noted for later either: the agreement still
             // brings type 2 with its 32-byte key.
             ASSERT_TRUE(cipher.Agree(peer.PublicKey()));
             EXPECT_EQ(cipher.GetType(), 2);
             EXPECT_EQ(cipher.KeyLength(), 32);
         }},
        {"a last decrypted byte of 0 or above the block length gives nothing",
         [] {
             for (int8_t type : {int8_t{0}, int8_t{2}}) {
                 const Layout layout = LayoutOf(type);
                 for (uint8_t last :
                      {uint8_t{0}, static_cast<uint8_t>(layout.block + 1), uint8_t{255}}) {
                     Bytes agreed;
                     // A new cipher for each value keeps its chain at the agreed IV, which is
                     // where RawCbcRun starts. On a used cipher the first block would not match.
                     auto cipher = ReadyCipher(type, &agreed);
                     Bytes plain = Pattern(layout.block * 2, 9);
                     // The block count is valid, so only the last byte can cause the refusal. The
                     // values tried are 0, then 9 for DES or 17 for AES, then 255.
                     plain.back() = last;
                     EXPECT_EQ(
                         cipher
                             ->Decrypt(ToBuffer(RawCbcRun(type, true, layout.EnvelopeKey(agreed),
                                                          layout.EnvelopeIv(agreed), plain)))
                             .Length(),
                         0u);
                     EXPECT_EQ(cipher
                                   ->DecryptWithSequence(
                                       ToBuffer(RawCbcRun(type, true, layout.SequenceKey(agreed),
                                                          layout.SequenceIv(agreed, 5), plain)),
                                       5)
                                   .Length(),
                               0u);
                 }
             }
         }},
        {"lengths of 0 or off the block are refused and leave the chain alone",
         [&] {
             for (int8_t type : {int8_t{0}, int8_t{2}}) {
                 Pair pair(type);
                 const unsigned block = static_cast<unsigned>(pair.a.BlockLength());
                 const ByteBuffer e1 = pair.a.Encrypt(ToBuffer(twoBlocks));
                 // For block 8 the lengths are 0, 1, 7, 9 and 23, for block 16 they are 0, 1, 15,
                 // 17 and 47.
                 for (unsigned length : {0u, 1u, block - 1, block + 1, 3 * block - 1}) {
                     const Bytes odd = Pattern(length, 4);
                     EXPECT_EQ(pair.b.Decrypt(ToBuffer(odd)).Length(), 0u) << length;
                     EXPECT_EQ(pair.b.DecryptWithSequence(ToBuffer(odd), 1).Length(), 0u);
                 }
                 // e1 is the first envelope and decrypts only from the agreed IV, so success here
                 // shows that no refused input moved the chain.
                 EXPECT_EQ(ToBytes(pair.b.Decrypt(e1)), twoBlocks);
             }
         }},
        {"a cipher that is not ready encrypts and decrypts nothing",
         [&] {
             SessionCipher cipher;
             EXPECT_FALSE(cipher.IsReady());
             EXPECT_EQ(cipher.Encrypt(ToBuffer(twoBlocks)).Length(), 0u);
             EXPECT_EQ(cipher.Decrypt(ToBuffer(twoBlocks)).Length(), 0u);
             EXPECT_EQ(cipher.EncryptWithSequence(ToBuffer(twoBlocks), 0).Length(), 0u);
             EXPECT_EQ(cipher.DecryptWithSequence(ToBuffer(twoBlocks), 0).Length(), 0u);
         }},
        {"Unpad checks the last byte against the block and the length",
         [] {
             SessionCipher cipher;  // type 2, block 16
             EXPECT_EQ(cipher.Unpad(ByteBuffer()).Length(), 0u);
             // 5 is within the block length of 16 but more than the four bytes present, so nothing
             // comes back. The next two inputs are also four bytes long and do unpad: Unpad does
             // not ask for whole blocks.
             EXPECT_EQ(cipher.Unpad(ToBuffer(Bytes{1, 2, 3, 5})).Length(), 0u);
             EXPECT_EQ(ToBytes(cipher.Unpad(ToBuffer(Bytes{9, 8, 2, 2}))), (Bytes{9, 8}));
             EXPECT_EQ(ToBytes(cipher.Unpad(ToBuffer(Bytes{9, 8, 7, 1}))), (Bytes{9, 8, 7}));
             EXPECT_EQ(cipher.Pad(ByteBuffer()).Length(), 16u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT inside a check returns from that lambda only, so the remaining cases
        // still run, and the trace names the one that failed.
        c.check();
    }
}

// The peer value 3 is g itself, so the agreed value is our own public key:
// this shows the left padding of a one-byte value and the key layout.
TEST(SessionCipherTest, ShortPeerValueIsLeftPadded) {
    SessionCipher cipher;
    ASSERT_TRUE(cipher.SetType(1));
    ASSERT_TRUE(cipher.Agree(ToBuffer(Bytes{3})));
    // The peer's secret is 1 here, since 3^1 = 3, so the shared value is 3 to the power of our own
    // secret, which is what the public key holds.
    const Bytes agreed = ToBytes(cipher.GetPublicKey());
    ASSERT_EQ(agreed.size(), 128u);
    const Layout layout = LayoutOf(1);
    const Bytes plain = Pattern(20, 2);
    // The 20 bytes take twelve padding bytes of 12 and make two blocks.
    EXPECT_EQ(ToBytes(cipher.Encrypt(ToBuffer(plain))),
              RawCbcRun(1, true, layout.EnvelopeKey(agreed), layout.EnvelopeIv(agreed),
                        Pkcs7(plain, 16)));
    // The four bytes of 0x01020304 all differ, so a wrong byte order in the IV would show.
    EXPECT_EQ(ToBytes(cipher.EncryptWithSequence(ToBuffer(plain), 0x01020304)),
              RawCbcRun(1, true, layout.SequenceKey(agreed), layout.SequenceIv(agreed, 0x01020304),
                        Pkcs7(plain, 16)));
}

TEST(SessionCipherTest, TwoCiphersExchangeEnvelopesAndPayloadsBothWays) {
    for (int8_t type : {int8_t{0}, int8_t{1}, int8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(type));
        Pair pair(type);
        ASSERT_TRUE(pair.a.IsReady());
        ASSERT_TRUE(pair.b.IsReady());
        EXPECT_EQ(pair.a.GetType(), type);
        EXPECT_EQ(pair.a.KeyLength(), static_cast<int>(LayoutOf(type).key));
        EXPECT_EQ(pair.a.BlockLength(), static_cast<int>(LayoutOf(type).block));
        for (int round = 0; round < 4; ++round) {
            // The lengths are 0, 13, 26 and 39 bytes this way and 100 to 103 the other way, so the
            // padding changes from round to round.
            const Bytes toB = Pattern(static_cast<size_t>(round * 13), static_cast<uint8_t>(round));
            const Bytes toA =
                Pattern(static_cast<size_t>(100 + round), static_cast<uint8_t>(round));
            const ByteBuffer forB = pair.a.Encrypt(ToBuffer(toB));
            // Both envelopes are made before either is decrypted. This works over four rounds only
            // if a cipher keeps separate chains for sending and receiving.
            const ByteBuffer forA = pair.b.Encrypt(ToBuffer(toA));
            // Round 0 sends an empty message: one block of padding, which
            // decrypts to nothing but still moves the chain on.
            EXPECT_EQ(forB.Length() % static_cast<unsigned>(pair.a.BlockLength()), 0u);
            EXPECT_EQ(ToBytes(pair.b.Decrypt(forB)), toB);
            EXPECT_EQ(ToBytes(pair.a.Decrypt(forA)), toA);

            // The sequence runs 0xfffffffe, 0xffffffff, 0, 1, so the rounds cross the unsigned
            // wrap, which is well defined for uint32_t.
            const uint32_t sequence = 0xfffffffeu + static_cast<uint32_t>(round);
            const Bytes audio = Pattern(200 + static_cast<size_t>(round), 7);
            EXPECT_EQ(ToBytes(pair.b.DecryptWithSequence(
                          pair.a.EncryptWithSequence(ToBuffer(audio), sequence), sequence)),
                      audio);
            EXPECT_EQ(ToBytes(pair.a.DecryptWithSequence(
                          pair.b.EncryptWithSequence(ToBuffer(audio), sequence), sequence)),
                      audio);
            // Another sequence number does not give the payload back.
            EXPECT_NE(ToBytes(pair.b.DecryptWithSequence(
                          pair.a.EncryptWithSequence(ToBuffer(audio), sequence), sequence + 1)),
                      audio);
        }
    }
}

TEST(SessionCipherTest, NewAgreementRekeysAndRestartsTheChains) {
    SessionCipher source;
    ViewerPeer first;
    // No type was set, so this first agreement uses type 2.
    ASSERT_TRUE(source.Agree(first.PublicKey()));
    source.Encrypt(ToBuffer(Pattern(40, 1)));  // moves the chain on

    ViewerPeer second;
    ASSERT_TRUE(source.SetType(0));
    EXPECT_EQ(source.GetType(), 2);  // not before the agreement succeeds
    ASSERT_TRUE(source.Agree(second.PublicKey()));
    EXPECT_EQ(source.GetType(), 0);
    EXPECT_EQ(source.BlockLength(), 8);
    // The agreed value is taken from the second peer, so the bytes expected below can only match
    // if the keys of the first agreement are gone.
    const Bytes agreed = second.AgreeWith(source.GetPublicKey());
    const Layout layout = LayoutOf(0);
    const Bytes plain = Pattern(11, 5);
    // The expected run starts at the new agreed IV, although an envelope was sent before: the
    // chain starts over. The 11 bytes get five bytes of 5 and make two DES blocks.
    EXPECT_EQ(
        ToBytes(source.Encrypt(ToBuffer(plain))),
        RawCbcRun(0, true, layout.EnvelopeKey(agreed), layout.EnvelopeIv(agreed), Pkcs7(plain, 8)));
}

TEST(SessionCipherTest, RefusedPeerValueLeavesTypeKeysAndChainsAsTheyWere) {
    const CryptoPP::Integer p = Prime();
    ViewerPeer valid;
    const Bytes validValue = ToBytes(valid.PublicKey());
    // p is 7 modulo 8, so 2 is a square modulo p and -1 is not. That puts p - 1 and p - 2 outside
    // the subgroup of order q. The last entry is a valid number with a zero in front, refused for
    // its length of 129 bytes alone.
    const struct {
        const char* name;
        Bytes value;
    } refused[] = {
        {"empty", {}},
        {"zero", {0}},
        {"one", {1}},
        {"128 zero bytes", Bytes(128, 0)},
        {"p - 1", Encode(p - 1, 128)},
        {"p - 2, outside the subgroup", Encode(p - 2, 128)},
        {"p", Encode(p, 128)},
        {"p + 1", Encode(p + 1, 128)},
        {"all ones", Bytes(128, 0xff)},
        {"129 bytes", Concat(Bytes{0}, validValue)},
    };

    Bytes agreed;
    auto cipher = ReadyCipher(1, &agreed);
    const Layout layout = LayoutOf(1);
    const Bytes plain = Pattern(33, 6);
    // These two snapshots are taken before any refusal and compared after each one. A per-sequence
    // result depends on the keys but not on the envelope chain, so it can be repeated at will.
    const ByteBuffer before = cipher->EncryptWithSequence(ToBuffer(plain), 42);
    const ByteBuffer publicKey = cipher->GetPublicKey();
    // The viewer's side of the envelope chain, to check ours continues.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption viewer(
        layout.EnvelopeKey(agreed).data(), layout.key, layout.EnvelopeIv(agreed).data());

    // This one has not agreed with anyone, so it shows that a refused value does not make a cipher
    // ready.
    SessionCipher fresh;
    for (const auto& value : refused) {
        SCOPED_TRACE(value.name);
        // Another type is asked for before each refused value. It must stay without effect, or the
        // block and key lengths would no longer fit the keys in use.
        ASSERT_TRUE(cipher->SetType(0));
        EXPECT_FALSE(cipher->Agree(ToBuffer(value.value)));
        EXPECT_TRUE(cipher->IsReady());
        EXPECT_EQ(cipher->GetType(), 1);
        EXPECT_EQ(cipher->KeyLength(), 16);
        EXPECT_TRUE(cipher->EncryptWithSequence(ToBuffer(plain), 42) == before);
        EXPECT_TRUE(cipher->GetPublicKey() == publicKey);

        const Bytes sent = ToBytes(cipher->Encrypt(ToBuffer(plain)));
        ASSERT_EQ(sent.size(), 48u);
        Bytes received(sent.size());
        // viewer lives across the loop and keeps its own chain, so each round must continue
        // exactly where the round before ended. The 33 bytes are padded to 48.
        viewer.ProcessData(received.data(), sent.data(), sent.size());
        EXPECT_EQ(received, Pkcs7(plain, 16));

        ASSERT_TRUE(fresh.SetType(0));
        EXPECT_FALSE(fresh.Agree(ToBuffer(value.value)));
        EXPECT_FALSE(fresh.IsReady());
        EXPECT_EQ(fresh.GetType(), 2);
    }
    // A cipher made from material has no key pair and agrees with no one.
    const ByteBuffer material = SessionCipher::DeriveKeyMaterial("a", "b");
    SessionCipher derived(&material);
    EXPECT_EQ(derived.GetPublicKey().Length(), 0u);
    EXPECT_FALSE(derived.Agree(ToBuffer(validValue)));
}

TEST(SessionCipherTest, DerivedMaterialIsThreeDigests) {
    // SHA-1("secretadmin"), SHA-1 of that digest, SHA-1("adminsecret").
    EXPECT_EQ(HexString(SessionCipher::DeriveKeyMaterial("admin", "secret")),
              "a55d037f385cad22efe7862e07b805938d150154"
              "4acfcf77db72dcd9a7a6f3d7acbc1784d68e4848"
              "69590c5075137e4e42658c15f8f73d982e76b056");
    // Three SHA-1 digests of 20 bytes make 60, whatever the length of the name and password.
    EXPECT_EQ(SessionCipher::DeriveKeyMaterial("", "").Length(), 60u);

    // 48 bytes would be enough for a 32-byte key and a 16-byte IV, yet a cipher made from them
    // encrypts nothing.
    const ByteBuffer shortMaterial(ToBuffer(Bytes(48, 1)));
    SessionCipher refused(&shortMaterial);
    EXPECT_EQ(refused.EncryptWithSequence(ToBuffer(Bytes{1, 2, 3}), 0).Length(), 0u);
}

// openssl as the outside oracle: the same bytes with the keys of the layout.
class SessionCipherOpensslTest : public ::testing::Test {
protected:
    // Runs "openssl enc" over input; nullopt when openssl fails.
    std::optional<Bytes> Run(int8_t type, bool decrypt, bool pad, const Bytes& key, const Bytes& iv,
                             const Bytes& input) {
        // Without a folder there is nowhere to put the files, which counts as a failed run.
        if (m_folder.Path().empty())
            return std::nullopt;
        const std::string in = (m_folder.Path() / "in").string();
        const std::string out = (m_folder.Path() / "out").string();
        // The stream is a temporary and closes at the end of this statement, so the input is
        // completely written before openssl opens it.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()),
                   static_cast<std::streamsize>(input.size()));
        // The file names are the same for each run, so the old result is removed and the bytes
        // read below come from this run.
        std::remove(out.c_str());
        const char* name = type == 0 ? "des-cbc" : type == 1 ? "aes-128-cbc" : "aes-256-cbc";
        std::string command = "openssl enc";
        if (type == 0)
            command += " -provider legacy -provider default";
        command += std::string(decrypt ? " -d" : " -e") + " -" + name + (pad ? "" : " -nopad") +
                   " -K " + HexString(key.data(), static_cast<unsigned>(key.size())) + " -iv " +
                   HexString(iv.data(), static_cast<unsigned>(iv.size())) + " -in " + in +
                   " -out " + out + " 2>/dev/null";
        // A missing program and an option it does not know both end here.
        if (std::system(command.c_str()) != 0)
            return std::nullopt;
        std::ifstream file(out, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    bool Available(int8_t type) {
        // One byte with a fixed key and IV is enough to see whether this openssl runs the cipher
        // at all.
        return Run(type, false, true, Bytes(LayoutOf(type).key, 1), Bytes(LayoutOf(type).block, 2),
                   Bytes{1})
            .has_value();
    }

    test::TempFolder m_folder{"session-cipher"};
};

TEST_F(SessionCipherOpensslTest, EnvelopesAndPayloadsMatchOpensslBothWays) {
    for (int8_t type : {int8_t{0}, int8_t{1}, int8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(type));
        if (!Available(type)) {
            if (type == 0) {
                // DES comes first and is only left out, so the AES types are still compared. If
                // openssl is missing altogether, type 1 then skips the test.
                std::printf("openssl refuses DES-CBC even with the legacy provider: DES skipped\n");
                continue;
            }
            GTEST_SKIP() << "openssl enc is not available";
        }
        Bytes agreed;
        auto cipher = ReadyCipher(type, &agreed);
        const Layout layout = LayoutOf(type);
        const Bytes key = layout.EnvelopeKey(agreed);
        const Bytes iv = layout.EnvelopeIv(agreed);

        // Our first envelope is openssl's whole message from the agreed IV; the
        // second continues the chain, so both together are one unpadded run.
        const Bytes m1 = Pattern(37, 1);
        const Bytes m2 = Pattern(16, 2);
        const Bytes e1 = ToBytes(cipher->Encrypt(ToBuffer(m1)));
        const Bytes e2 = ToBytes(cipher->Encrypt(ToBuffer(m2)));
        // The first envelope is a complete message for openssl, which removes the padding itself.
        EXPECT_EQ(Run(type, true, true, key, iv, e1), m1);
        // The padding of m1 now sits in the middle of the run, where openssl would not remove it,
        // so padding is switched off and both texts are compared with theirs.
        EXPECT_EQ(Run(type, true, false, key, iv, Concat(e1, e2)),
                  Concat(Pkcs7(m1, layout.block), Pkcs7(m2, layout.block)));

        // openssl's two messages as one chained run decrypt with ours in turn.
        Bytes viewerAgreed;
        // The receiver has an agreement of its own, so its keys and IV are cut from viewerAgreed
        // and not from the value used above.
        auto receiver = ReadyCipher(type, &viewerAgreed);
        const Bytes rKey = layout.EnvelopeKey(viewerAgreed);
        const Bytes rIv = layout.EnvelopeIv(viewerAgreed);
        const std::optional<Bytes> r =
            Run(type, false, false, rKey, rIv,
                Concat(Pkcs7(m1, layout.block), Pkcs7(m2, layout.block)));
        // r is dereferenced below, so the test must stop here if openssl gave nothing.
        ASSERT_TRUE(r);
        // The cut must fall where the padded m1 ends: 40 bytes for DES, 48 for AES.
        const size_t firstLength = Pkcs7(m1, layout.block).size();
        EXPECT_EQ(ToBytes(receiver->Decrypt(ToBuffer(Slice(*r, 0, firstLength)))), m1);
        EXPECT_EQ(
            ToBytes(receiver->Decrypt(ToBuffer(Slice(*r, firstLength, r->size() - firstLength)))),
            m2);

        // Per-sequence payloads: each by itself with the sequence in the IV.
        for (uint32_t sequence : {0u, 1u, 0x80000001u}) {
            // The cast keeps the low byte, so 0x80000001 gives the pattern of seed 1. Its IV
            // starts with 0x80, 0, 0, 1, which also covers a set top bit.
            const Bytes audio = Pattern(70, static_cast<uint8_t>(sequence));
            const Bytes sKey = layout.SequenceKey(agreed);
            const Bytes sIv = layout.SequenceIv(agreed, sequence);
            EXPECT_EQ(Run(type, true, true, sKey, sIv,
                          ToBytes(cipher->EncryptWithSequence(ToBuffer(audio), sequence))),
                      audio);
            const std::optional<Bytes> theirs = Run(type, false, true, sKey, sIv, audio);
            ASSERT_TRUE(theirs);
            EXPECT_EQ(ToBytes(cipher->DecryptWithSequence(ToBuffer(*theirs), sequence)), audio);
        }
    }
}

TEST_F(SessionCipherOpensslTest, DerivedMaterialPayloadsAreAes256WithTheMaterialKey) {
    if (!Available(2))
        GTEST_SKIP() << "openssl enc is not available";
    const ByteBuffer material = SessionCipher::DeriveKeyMaterial("admin", "secret");
    const Bytes bytes = ToBytes(material);
    SessionCipher cipher(&material);
    const Bytes image = Pattern(1000, 9);
    // Derived material is cut differently from an agreed value: the key is bytes 0 to 31 and the
    // IV bytes 32 to 47. The last 12 of the 60 bytes are not used here.
    Bytes iv = Slice(bytes, 32, 16);
    // Sequence 0 still overwrites the first four IV bytes, so they are zero and not the bytes of
    // the material.
    iv[0] = iv[1] = iv[2] = iv[3] = 0;
    EXPECT_EQ(Run(2, true, true, Slice(bytes, 0, 32), iv,
                  ToBytes(cipher.EncryptWithSequence(ToBuffer(image), 0))),
              image);
    // Sequence 9 has its only non-zero byte last of the four, at index 3. This time openssl
    // encrypts and the cipher decrypts.
    iv[3] = 9;
    const std::optional<Bytes> theirs = Run(2, false, true, Slice(bytes, 0, 32), iv, image);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(ToBytes(cipher.DecryptWithSequence(ToBuffer(*theirs), 9)), image);
}

}  // namespace
}  // namespace vyra
