// A fuzz target with a planted fault: input starting with "OVF" overflows a
// signed int. It exists only so the fuzz build can show that UBSan findings
// end the run.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 4 && std::memcmp(data, "OVF", 3) == 0) {
        volatile int value = INT_MAX - 1;
        value = value + data[3];  // overflows for any fourth byte above 1
        return value == 0 ? 1 : 0;
    }
    return 0;
}
