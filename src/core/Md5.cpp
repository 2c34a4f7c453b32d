#include "core/Md5.h"

#include "core/HexText.h"

namespace vyra {

Md5::Md5(const std::string& text) {
    m_engine.Update(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    Finalize();
}

void Md5::Update(const unsigned char* data, unsigned length) {
    if (m_finalized || data == nullptr || length == 0)
        return;
    m_engine.Update(data, length);
}

void Md5::Update(const char* data, unsigned length) {
    Update(reinterpret_cast<const unsigned char*>(data), length);
}

void Md5::Finalize() {
    if (m_finalized)
        return;
    m_engine.Final(m_digest);
    m_finalized = true;
}

std::string Md5::HexDigest() const {
    if (!m_finalized)
        return {};
    return HexString(m_digest, kDigestSize);
}

std::ostream& operator<<(std::ostream& out, const Md5& md5) {
    return out << md5.HexDigest();
}

std::string Md5Hex(const std::string& text) {
    return Md5(text).HexDigest();
}

}  // namespace vyra
