// The encryption of one viewer session: a Diffie-Hellman key pair over the
// fixed group of DiffieHellmanGroup.h, the value agreed with the viewer, and
// DES or AES in CBC mode keyed from it. Envelopes (Encrypt / Decrypt) run
// through persistent CBC objects whose chain continues from message to
// message, so each direction must be processed in sending order; audio
// payloads (EncryptWithSequence / DecryptWithSequence) are encrypted each by
// itself with an IV made from its sequence number. A cipher made from derived
// key material (login and password) has no key pair and serves only the
// per-sequence operations, always with AES-256.
//
// Failures are values: an empty buffer or false; no exception leaves the
// class. Keys and the agreed value never reach a log.
//
// Not thread-safe: used only on the network thread of its session's camera
// (or the one thread that makes watch-alert images).
#pragma once

#include <cryptopp/aes.h>
#include <cryptopp/des.h>
#include <cryptopp/dh.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/ByteBuffer.h"

namespace vyra {

class SessionCipher {
public:
    // Cipher types as the viewer names them in its key exchange.
    static constexpr int8_t kTypeDes = 0;
    static constexpr int8_t kTypeAes128 = 1;
    static constexpr int8_t kTypeAes256 = 2;
    // Bytes of derived key material.
    static constexpr unsigned kMaterialLength = 60;
    // Longest peer public value accepted: the length of the prime.
    static constexpr unsigned kMaxPeerPublicKeyLength = 128;

    // Without material (null): type 2 and a fresh key pair. With material: type
    // 2 and a copy of it, no key pair; material of another length than
    // kMaterialLength is not kept, so the per-sequence operations then fail.
    explicit SessionCipher(const ByteBuffer* material = nullptr);
    ~SessionCipher();
    SessionCipher(const SessionCipher&) = delete;
    SessionCipher& operator=(const SessionCipher&) = delete;

    // SHA-1(b + a), SHA-1 of that digest, SHA-1(a + b): 60 bytes.
    static ByteBuffer DeriveKeyMaterial(const std::string& a, const std::string& b);

    // Our public value, 128 bytes big-endian (empty for a cipher made from
    // material, or when the key pair could not be made).
    ByteBuffer GetPublicKey() const;

    // Chooses the type of the next agreement: 0, 1 and 2 give true; anything
    // else (as an unsigned byte) false. The type in use, its keys and
    // GetType change only when that agreement succeeds.
    bool SetType(int8_t type);
    // The type of the keys in use (2 until an agreement made another current).
    int8_t GetType() const { return m_type; }
    // 8, 16 or 32 bytes for the type in use.
    int KeyLength() const;
    // 8 for DES, 16 for AES.
    int BlockLength() const;

    // Agrees with the peer's public value (1..128 bytes, big-endian) using the
    // type chosen by SetType, and keys the envelope ciphers from the result.
    // Values 0, 1, p - 1 and anything from p up are refused, as is a value
    // outside the subgroup. False leaves the cipher exactly as it was: type,
    // keys, chain state and readiness. A later agreement re-keys with the
    // same key pair and restarts both chains from the new IV.
    bool Agree(const ByteBuffer& peerPublicKey);
    // An agreement has succeeded; callers encrypt only then.
    bool IsReady() const { return m_ready; }

    // Envelope of one message: padded, then CBC through the persistent
    // encryptor. Empty when not ready.
    ByteBuffer Encrypt(const ByteBuffer& plain);
    // CBC through the persistent decryptor, then unpadded. Empty when not
    // ready, for a length that is 0 or not a multiple of BlockLength (the
    // chain is then left untouched), or for bad padding.
    ByteBuffer Decrypt(const ByteBuffer& cipherText);

    // PKCS#7 to BlockLength: 1..B bytes each holding the count added. Empty
    // when the result would exceed ByteBuffer::kMaxLength.
    ByteBuffer Pad(const ByteBuffer& plain) const;
    // Drops the last v bytes when 1 <= v <= BlockLength and v fits the input;
    // empty otherwise. Only the last byte is checked.
    ByteBuffer Unpad(const ByteBuffer& padded) const;

    // One payload encrypted by itself: a fresh CBC encryptor with the
    // per-sequence key and the IV base whose first four bytes are replaced by
    // sequence in big-endian order. Needs derived material (AES-256) or a
    // successful agreement (the type in use); empty otherwise.
    ByteBuffer EncryptWithSequence(const ByteBuffer& plain, uint32_t sequence) const;
    // The inverse; empty on the same conditions as Decrypt.
    ByteBuffer DecryptWithSequence(const ByteBuffer& cipherText, uint32_t sequence) const;

private:
    using DesEncryptor = CryptoPP::CBC_Mode<CryptoPP::DES>::Encryption;
    using DesDecryptor = CryptoPP::CBC_Mode<CryptoPP::DES>::Decryption;
    using AesEncryptor = CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption;
    using AesDecryptor = CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption;

    static int KeyLengthOf(int8_t type);
    static int BlockLengthOf(int8_t type);
    // Key and IV base of the per-sequence operations, false when there are none.
    bool SequenceKey(CryptoPP::SecByteBlock& key, CryptoPP::SecByteBlock& iv,
                     uint32_t sequence) const;

    CryptoPP::DH m_domain;
    // By pointer: seeding reads the OS and may throw, which the constructor
    // catches; null when that failed.
    std::unique_ptr<CryptoPP::AutoSeededRandomPool> m_pool;
    CryptoPP::SecByteBlock m_privateKey;
    CryptoPP::SecByteBlock m_publicKey;
    CryptoPP::SecByteBlock m_agreed;  // empty until an agreement succeeded
    // Held by pointer so a new agreement builds keyed objects aside and
    // swaps them in only once everything succeeded.
    std::unique_ptr<DesEncryptor> m_desEncryptor;
    std::unique_ptr<DesDecryptor> m_desDecryptor;
    std::unique_ptr<AesEncryptor> m_aesEncryptor;
    std::unique_ptr<AesDecryptor> m_aesDecryptor;
    int8_t m_type = kTypeAes256;
    int8_t m_requestedType = kTypeAes256;  // SetType's choice for the next agreement
    ByteBuffer m_material;                 // kMaterialLength bytes or empty
    bool m_ready = false;
};

}  // namespace vyra
