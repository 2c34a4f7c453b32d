// The Diffie-Hellman group of the viewer session key exchange: the 1024-bit
// MODP prime of RFC 2409 (the second Oakley group), generator 3 and the
// prime subgroup order q = (p - 1) / 2. They are protocol constants shared
// with every viewer; changing one breaks every key exchange. Hexadecimal
// text with Crypto++'s "h" suffix, as Crypto++ Integer reads it. Constants
// only, safe from any thread.
#pragma once

namespace vyra {

struct DiffieHellmanGroup {
    static constexpr const char* kPrime =
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
        "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
        "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
        "FFFFFFFFFFFFFFFFh";
    static constexpr const char* kSubgroupOrder =
        "7FFFFFFFFFFFFFFFE487ED5110B4611A62633145C06E0E68948127044533E63A"
        "0105DF531D89CD9128A5043CC71A026EF7CA8CD9E69D218D98158536F92F8A1B"
        "A7F09AB6B6A8E122F242DABB312F3F637A262174D31BF6B585FFAE5B7A035BF6"
        "F71C35FDAD44CFD2D74F9208BE258FF324943328F67329C0FFFFFFFFFFFFFFFFh";
    static constexpr const char* kGenerator = "3h";
    // Bytes of a public value, an agreed value and of p itself.
    static constexpr unsigned kPrimeLength = 128;
};

}  // namespace vyra
