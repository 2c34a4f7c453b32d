// Session cipher costs: key pair generation (once per session), key agreement
// (once per key exchange), and 1 KiB envelopes and per-sequence payloads per
// cipher type (0 DES, 1 AES-128, 2 AES-256).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/ByteBuffer.h"
#include "core/SessionCipher.h"

namespace {

// Times one cipher operation per loop iteration, keeping setup outside the loop unless it is the
// thing measured. The encrypt and decrypt cases build a ReadyPair for the cipher type in range(0):
// side a produces the data and, in the decrypt cases, side b reads it back. Results go to
// DoNotOptimize so the calls are kept; they are not compared with the message.
constexpr unsigned kMessageLength = 1024;

vyra::ByteBuffer Message() {
    std::vector<uint8_t> bytes(kMessageLength, 0x5a);
    return vyra::ByteBuffer(bytes.data(), kMessageLength);
}

struct ReadyPair {
    vyra::SessionCipher a;
    vyra::SessionCipher b;
    explicit ReadyPair(int8_t type) {
        a.SetType(type);
        b.SetType(type);
        // Each side takes the other's public key, so both calls are needed before b can read what
        // a encrypts.
        a.Agree(b.GetPublicKey());
        b.Agree(a.GetPublicKey());
    }
};

void BM_KeyPair(benchmark::State& state) {
    for (auto _ : state) {
        // Built inside the loop, so construction and destruction are both timed on every
        // iteration.
        vyra::SessionCipher cipher;
        benchmark::DoNotOptimize(cipher.IsReady());
    }
}
BENCHMARK(BM_KeyPair)->Unit(benchmark::kMicrosecond);

void BM_Agree(benchmark::State& state) {
    vyra::SessionCipher ours;
    vyra::SessionCipher theirs;
    const vyra::ByteBuffer peer = theirs.GetPublicKey();
    for (auto _ : state) benchmark::DoNotOptimize(ours.Agree(peer));
}
BENCHMARK(BM_Agree)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeEncrypt(benchmark::State& state) {
    ReadyPair pair(static_cast<int8_t>(state.range(0)));
    const vyra::ByteBuffer message = Message();
    for (auto _ : state) benchmark::DoNotOptimize(pair.a.Encrypt(message));
    // Counts plaintext whatever the output size: 1000 iterations report 1,024,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageLength);
}
// Both ends are included, so range(0) takes the values 0, 1 and 2.
BENCHMARK(BM_EnvelopeEncrypt)->DenseRange(0, 2);

void BM_EnvelopeDecrypt(benchmark::State& state) {
    ReadyPair pair(static_cast<int8_t>(state.range(0)));
    const vyra::ByteBuffer message = Message();
    // Decrypting one envelope repeatedly keeps a valid length and padding
    // only for the first call; the cost is the same for every call.
    const vyra::ByteBuffer envelope = pair.a.Encrypt(message);
    for (auto _ : state) benchmark::DoNotOptimize(pair.b.Decrypt(envelope));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageLength);
}
BENCHMARK(BM_EnvelopeDecrypt)->DenseRange(0, 2);

void BM_SequenceEncrypt(benchmark::State& state) {
    ReadyPair pair(static_cast<int8_t>(state.range(0)));
    const vyra::ByteBuffer message = Message();
    uint32_t sequence = 0;
    // Pre-increment makes the first sequence 1, and each iteration encrypts under the next number.
    for (auto _ : state) benchmark::DoNotOptimize(pair.a.EncryptWithSequence(message, ++sequence));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageLength);
}
BENCHMARK(BM_SequenceEncrypt)->DenseRange(0, 2);

void BM_SequenceDecrypt(benchmark::State& state) {
    ReadyPair pair(static_cast<int8_t>(state.range(0)));
    // The loop decrypts under the same sequence number, 7, that is used here.
    const vyra::ByteBuffer payload = pair.a.EncryptWithSequence(Message(), 7);
    for (auto _ : state) benchmark::DoNotOptimize(pair.b.DecryptWithSequence(payload, 7));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageLength);
}
BENCHMARK(BM_SequenceDecrypt)->DenseRange(0, 2);

}  // namespace
