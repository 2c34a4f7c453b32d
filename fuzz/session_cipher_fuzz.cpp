// Session decryption of arbitrary bytes, and key agreement with an arbitrary
// peer value. Input: one selector byte (bits 0-1: type 0..2, or 3 for a
// cipher made from derived material; bit 2: per-sequence instead of
// envelope; bit 3: offer the rest as a peer public value instead), four bytes
// of sequence number, then the cipher text or peer value.
#include <cstddef>
#include <cstdint>

#include "core/ByteBuffer.h"
#include "core/SessionCipher.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Made once per run: each type's cipher keeps its key for the whole run.
struct Ciphers {
    vyra::SessionCipher byType[3];
    vyra::SessionCipher peers[3];
    vyra::ByteBuffer material = vyra::SessionCipher::DeriveKeyMaterial("admin", "secret");
    vyra::SessionCipher derived{&material};
    vyra::SessionCipher scratch;  // the one that agreements with fuzz input may re-key

    Ciphers() {
        for (int8_t type = 0; type < 3; ++type) {
            Check(byType[type].SetType(type) && peers[type].SetType(type));
            Check(byType[type].Agree(peers[type].GetPublicKey()));
            Check(peers[type].Agree(byType[type].GetPublicKey()));
        }
    }
};

void CheckDecrypted(const vyra::SessionCipher& cipher, const vyra::ByteBuffer& input,
                    const vyra::ByteBuffer& output, bool perSequence, uint32_t sequence) {
    const unsigned block = static_cast<unsigned>(cipher.BlockLength());
    if (output.Length() == 0)
        return;
    // Only whole blocks decrypt, and unpadding drops 1..block bytes.
    Check(input.Length() % block == 0);
    Check(output.Length() < input.Length() && output.Length() + block >= input.Length());
    if (perSequence)
        Check(cipher.EncryptWithSequence(output, sequence).Length() == input.Length());
}

void CheckAgreement(vyra::SessionCipher& cipher, const vyra::ByteBuffer& peer, int8_t type) {
    const int8_t before = cipher.GetType();
    const bool wasReady = cipher.IsReady();
    const vyra::ByteBuffer publicKey = cipher.GetPublicKey();
    Check(cipher.SetType(type));
    if (cipher.Agree(peer)) {
        Check(peer.Length() >= 1 && peer.Length() <= vyra::SessionCipher::kMaxPeerPublicKeyLength);
        Check(cipher.IsReady() && cipher.GetType() == type);
    } else {
        Check(cipher.IsReady() == wasReady && cipher.GetType() == before);
    }
    Check(cipher.GetPublicKey() == publicKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Ciphers ciphers;
    if (size < 5)
        return 0;
    const unsigned selector = data[0];
    const uint32_t sequence = static_cast<uint32_t>(data[1]) << 24 |
                              static_cast<uint32_t>(data[2]) << 16 |
                              static_cast<uint32_t>(data[3]) << 8 | data[4];
    const vyra::ByteBuffer input(data + 5, static_cast<unsigned>(size - 5));
    const unsigned kind = selector & 3;

    if (selector & 8) {
        CheckAgreement(ciphers.scratch, input, static_cast<int8_t>(kind == 3 ? 2 : kind));
        return 0;
    }
    vyra::SessionCipher& cipher = kind == 3 ? ciphers.derived : ciphers.byType[kind];
    const bool perSequence = (selector & 4) != 0 || kind == 3;
    if (perSequence) {
        CheckDecrypted(cipher, input, cipher.DecryptWithSequence(input, sequence), true, sequence);
    } else {
        CheckDecrypted(cipher, input, cipher.Decrypt(input), false, 0);
        // A derived-material cipher never decrypts envelopes.
        Check(ciphers.derived.Decrypt(input).Length() == 0);
    }
    return 0;
}
