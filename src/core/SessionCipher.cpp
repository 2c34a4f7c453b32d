/*
 * Agrees a shared secret by Diffie-Hellman, or takes ready-made key material, and encrypts buffers
 * with DES or AES in CBC mode. SetType records the wanted cipher, and Agree then derives keys for
 * it and makes the object ready. Encrypt and Decrypt use long-lived chains, so both ends must
 * process the same messages in the same order. The sequence variants build a fresh cipher for each
 * call from a separate key and the sequence number, so they depend on no earlier message. Failures
 * come back as false or an empty buffer.
 */
#include "core/SessionCipher.h"

#include <cryptopp/integer.h>
#include <cryptopp/misc.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/CameraSettings.h"
#include "core/DiffieHellmanGroup.h"
#include "core/Log.h"
#include "core/Sha1Hasher.h"

namespace vyra {

namespace {

constexpr const char* kBadPaddingText =
    "INVALID DECRYPTION PADDING VALUE!!! - VERY BAD! WE'RE GONNA POOP OUT NOW!";
constexpr int kAesBlockLength = 16;
constexpr int kMaterialKeyLength = 32;  // derived material always keys AES-256
constexpr unsigned kMaterialIvOffset = 32;

// The sequence number replaces the first four IV bytes, big-endian.
void PutSequence(CryptoPP::SecByteBlock& iv, uint32_t sequence) {
    // The IV must hold at least four bytes. Sequence 258 is written as 0, 0, 1, 2, and the
    // remaining IV bytes stay as derived.
    iv[0] = static_cast<uint8_t>(sequence >> 24);
    iv[1] = static_cast<uint8_t>(sequence >> 16);
    iv[2] = static_cast<uint8_t>(sequence >> 8);
    iv[3] = static_cast<uint8_t>(sequence);
}

// Runs length bytes (a multiple of the block length) through a CBC object in
// place; false when Crypto++ refused.
template <typename Cipher>
bool RunInPlace(Cipher& cipher, ByteBuffer& bytes) {
    try {
        // The cipher object keeps its chaining state after the call, so the next buffer continues
        // where this one ended.
        cipher.ProcessData(bytes.Data(), bytes.Data(), bytes.Length());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <typename Cipher>
bool RunFresh(const CryptoPP::SecByteBlock& key, const CryptoPP::SecByteBlock& iv,
              ByteBuffer& bytes) {
    try {
        // A new object starts from the given IV each time, so the result depends only on key, IV
        // and bytes, not on earlier calls.
        Cipher cipher(key, key.size(), iv);
        cipher.ProcessData(bytes.Data(), bytes.Data(), bytes.Length());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void WipeString(std::string& text) {
    CryptoPP::SecureWipeArray(reinterpret_cast<CryptoPP::byte*>(text.data()), text.size());
}

}  // namespace

SessionCipher::SessionCipher(const ByteBuffer* material) {
    try {
        m_domain.AccessGroupParameters().Initialize(
            CryptoPP::Integer(DiffieHellmanGroup::kPrime),
            CryptoPP::Integer(DiffieHellmanGroup::kSubgroupOrder),
            CryptoPP::Integer(DiffieHellmanGroup::kGenerator));
        m_pool = std::make_unique<CryptoPP::AutoSeededRandomPool>(false, 32);
        m_desEncryptor = std::make_unique<DesEncryptor>();
        m_desDecryptor = std::make_unique<DesDecryptor>();
        m_aesEncryptor = std::make_unique<AesEncryptor>();
        m_aesDecryptor = std::make_unique<AesDecryptor>();
        // With material no key pair is generated, so Agree fails and only the sequence variants
        // can work. Material of any other length is dropped.
        if (material != nullptr) {
            if (material->Length() == kMaterialLength)
                m_material = *material;
            return;
        }
        m_privateKey.CleanNew(m_domain.PrivateKeyLength());
        m_publicKey.CleanNew(m_domain.PublicKeyLength());
        m_domain.GenerateKeyPair(*m_pool, m_privateKey, m_publicKey);
    } catch (const std::exception&) {
        // Without a key pair every agreement fails; the cipher stays not ready.
        m_privateKey.CleanNew(0);
        m_publicKey.CleanNew(0);
    }
}

SessionCipher::~SessionCipher() {
    if (m_material.Data() != nullptr)
        CryptoPP::SecureWipeArray(m_material.Data(), m_material.Length());
}

ByteBuffer SessionCipher::DeriveKeyMaterial(const std::string& a, const std::string& b) {
    // Keeps the two lengths together within the int that the digest calls take: twice INT_MAX / 2
    // is 2147483646.
    if (a.size() > INT_MAX / 2 || b.size() > INT_MAX / 2)
        return ByteBuffer();
    ByteBuffer material(kMaterialLength);
    uint8_t* out = material.Data();
    std::string ba = CameraSettings::JoinStrings(b, a);
    std::string ab = CameraSettings::JoinStrings(a, b);
    // Three 20-byte SHA-1 digests fill bytes 0..59: that of ba, that of the first digest, and that
    // of ab. SequenceKey takes bytes 0..31 as the key and 32..47 as the IV, so both cross digest
    // borders. Swapping a and b gives different material, so both ends must pass them in the same
    // order.
    Sha1Digest(out, ba.data(), static_cast<int>(ba.size()));
    Sha1Digest(out + Sha1Hasher::kDigestSize, out, Sha1Hasher::kDigestSize);
    Sha1Digest(out + 2 * Sha1Hasher::kDigestSize, ab.data(), static_cast<int>(ab.size()));
    WipeString(ba);
    WipeString(ab);
    return material;
}

ByteBuffer SessionCipher::GetPublicKey() const {
    return ByteBuffer(m_publicKey.data(), static_cast<unsigned>(m_publicKey.size()));
}

bool SessionCipher::SetType(int8_t type) {
    // Read as unsigned, so a negative type such as -1 becomes 255 and is refused by the single
    // upper test.
    const int value = static_cast<uint8_t>(type);
    char line[64];
    if (value > kTypeAes256) {
        std::snprintf(line, sizeof line, "No, encrpytion type %d is NOT supported.", value);
        LogMessage(line, 4);
        return false;
    }
    std::snprintf(line, sizeof line, "Yes, encrpytion type %d is supported.", value);
    LogMessage(line, 4);
    // Only noted here. The cipher in use keeps its type, and so its block length, until the next
    // successful Agree.
    m_requestedType = type;
    return true;
}

int SessionCipher::KeyLengthOf(int8_t type) {
    return type == kTypeAes128 ? 16 : type == kTypeAes256 ? 32 : 8;
}

int SessionCipher::BlockLengthOf(int8_t type) {
    return type == kTypeAes128 || type == kTypeAes256 ? kAesBlockLength : 8;
}

int SessionCipher::KeyLength() const {
    return KeyLengthOf(m_type);
}

int SessionCipher::BlockLength() const {
    return BlockLengthOf(m_type);
}

bool SessionCipher::Agree(const ByteBuffer& peerPublicKey) {
    const unsigned length = peerPublicKey.Length();
    if (m_privateKey.empty() || length == 0 || length > kMaxPeerPublicKeyLength)
        return false;
    const int8_t type = m_requestedType;
    try {
        const size_t publicLength = m_domain.PublicKeyLength();
        if (length > publicLength)
            return false;
        // A short peer key is moved to the right behind zero bytes. The number is big-endian, so
        // leading zeros leave its value unchanged while giving the domain the full length it
        // expects.
        CryptoPP::SecByteBlock peer(publicLength);
        std::memset(peer.data(), 0, publicLength - length);
        std::memcpy(peer.data() + (publicLength - length), peerPublicKey.Data(), length);

        // 0, 1 and p - 1 lie in subgroups of order at most 2 and would force
        // a guessable agreed value; the domain's check would refuse them too.
        const CryptoPP::Integer& p = m_domain.GetGroupParameters().GetModulus();
        const CryptoPP::Integer y(peer.data(), peer.size());
        if (y < CryptoPP::Integer::Two() || y > p - CryptoPP::Integer::Two())
            return false;

        CryptoPP::SecByteBlock agreed;
        agreed.CleanNew(m_domain.AgreedValueLength());
        // The last argument makes Crypto++ validate the peer key as well. The secret goes into a
        // local, so a refusal leaves m_agreed as it was.
        if (!m_domain.Agree(agreed, m_privateKey, peer, true))
            return false;

        // Everything is keyed aside and swapped in at the end, so a failure
        // anywhere above leaves the old keys and chains in place.
        const size_t keyLength = static_cast<size_t>(KeyLengthOf(type));
        // The agreed value is used as key, IV, sequence key, sequence IV. For AES-256 these are
        // bytes 0..31, 32..47, 48..79 and 80..95, so it must be at least 96 bytes long; DES needs
        // 32.
        const CryptoPP::byte* key = agreed.data();
        const CryptoPP::byte* iv = agreed.data() + keyLength;
        if (type == kTypeDes) {
            auto encryptor = std::make_unique<DesEncryptor>(key, keyLength, iv);
            auto decryptor = std::make_unique<DesDecryptor>(key, keyLength, iv);
            m_desEncryptor = std::move(encryptor);
            m_desDecryptor = std::move(decryptor);
        } else {
            auto encryptor = std::make_unique<AesEncryptor>(key, keyLength, iv);
            auto decryptor = std::make_unique<AesDecryptor>(key, keyLength, iv);
            m_aesEncryptor = std::move(encryptor);
            m_aesDecryptor = std::move(decryptor);
        }
        m_agreed.swap(agreed);  // the old value is wiped with the local
        // The type changes together with the new ciphers, because BlockLength and the choice in
        // Encrypt and Decrypt follow it.
        m_type = type;
        m_ready = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

ByteBuffer SessionCipher::Pad(const ByteBuffer& plain) const {
    const unsigned block = static_cast<unsigned>(BlockLength());
    const unsigned length = plain.Length();
    // Written as a subtraction so that a length near the limit cannot wrap around, as length +
    // block could.
    if (length > ByteBuffer::kMaxLength - block)
        return ByteBuffer();
    // At least one byte is added, so the padding can be removed without doubt: with 16-byte
    // blocks, 5 bytes gain 11 bytes of value 11, and 16 bytes gain a whole block of value 16.
    const unsigned added = block - length % block;
    ByteBuffer padded(length + added);
    if (padded.Length() != length + added)
        return ByteBuffer();
    if (length > 0)
        std::memcpy(padded.Data(), plain.Data(), length);
    std::memset(padded.Data() + length, static_cast<int>(added), added);
    return padded;
}

ByteBuffer SessionCipher::Unpad(const ByteBuffer& padded) const {
    const unsigned length = padded.Length();
    // The last byte says how many bytes to drop: 16 bytes ending in 3 leave 13. An empty buffer
    // gives 0, which the range test below refuses.
    const unsigned value = length > 0 ? padded.Data()[length - 1] : 0;
    if (value < 1 || value > static_cast<unsigned>(BlockLength()) || value > length) {
        LogMessage(kBadPaddingText, 4);
        return ByteBuffer();
    }
    return ByteBuffer(padded.Data(), length - value);
}

ByteBuffer SessionCipher::Encrypt(const ByteBuffer& plain) {
    if (!m_ready)
        return ByteBuffer();
    ByteBuffer bytes = Pad(plain);
    // Padded data has at least one block, so length 0 here means that padding failed, even for an
    // empty message.
    if (bytes.Length() == 0)
        return ByteBuffer();
    const bool done = m_type == kTypeDes ? RunInPlace(*m_desEncryptor, bytes)
                                         : RunInPlace(*m_aesEncryptor, bytes);
    return done ? bytes : ByteBuffer();
}

ByteBuffer SessionCipher::Decrypt(const ByteBuffer& cipherText) {
    const unsigned block = static_cast<unsigned>(BlockLength());
    // A partial block must never reach the persistent decryptor: its chain
    // would no longer match the sender's.
    if (!m_ready || cipherText.Length() == 0 || cipherText.Length() % block != 0)
        return ByteBuffer();
    ByteBuffer bytes = cipherText;
    const bool done = m_type == kTypeDes ? RunInPlace(*m_desDecryptor, bytes)
                                         : RunInPlace(*m_aesDecryptor, bytes);
    // An empty result may be a failure or a message that was empty itself; the caller cannot tell
    // them apart from the buffer.
    return done ? Unpad(bytes) : ByteBuffer();
}

bool SessionCipher::SequenceKey(CryptoPP::SecByteBlock& key, CryptoPP::SecByteBlock& iv,
                                uint32_t sequence) const {
    // Supplied material comes before the agreed secret. The agreed branch starts behind the first
    // key and IV, so sequence messages share neither with the chained ones.
    if (m_material.Length() == kMaterialLength) {
        key.Assign(m_material.Data(), kMaterialKeyLength);
        iv.Assign(m_material.Data() + kMaterialIvOffset, kAesBlockLength);
    } else if (m_ready) {
        const size_t k = static_cast<size_t>(KeyLength());
        const size_t b = static_cast<size_t>(BlockLength());
        key.Assign(m_agreed.data() + k + b, k);
        iv.Assign(m_agreed.data() + 2 * k + b, b);
    } else {
        return false;
    }
    PutSequence(iv, sequence);
    return true;
}

ByteBuffer SessionCipher::EncryptWithSequence(const ByteBuffer& plain, uint32_t sequence) const {
    CryptoPP::SecByteBlock key;
    CryptoPP::SecByteBlock iv;
    if (!SequenceKey(key, iv, sequence))
        return ByteBuffer();
    ByteBuffer bytes = Pad(plain);
    if (bytes.Length() == 0)
        return ByteBuffer();
    // The IV length picks the cipher: 16 bytes means AES and 8 means DES. This also covers
    // supplied material, which has a 16-byte IV whatever m_type says.
    const bool done = iv.size() == kAesBlockLength ? RunFresh<AesEncryptor>(key, iv, bytes)
                                                   : RunFresh<DesEncryptor>(key, iv, bytes);
    return done ? bytes : ByteBuffer();
}

ByteBuffer SessionCipher::DecryptWithSequence(const ByteBuffer& cipherText,
                                              uint32_t sequence) const {
    CryptoPP::SecByteBlock key;
    CryptoPP::SecByteBlock iv;
    if (!SequenceKey(key, iv, sequence))
        return ByteBuffer();
    // The block length is taken from the IV here, since it belongs to the cipher that SequenceKey
    // chose.
    if (cipherText.Length() == 0 || cipherText.Length() % iv.size() != 0)
        return ByteBuffer();
    ByteBuffer bytes = cipherText;
    const bool done = iv.size() == kAesBlockLength ? RunFresh<AesDecryptor>(key, iv, bytes)
                                                   : RunFresh<DesDecryptor>(key, iv, bytes);
    return done ? Unpad(bytes) : ByteBuffer();
}

}  // namespace vyra
