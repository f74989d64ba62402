// The .npy reader of the CLI's point input: any bytes give an array or a FileError.
#include "io/npy.h"
#include "model/errors.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        lumenfold::NpyArray a = lumenfold::parse_npy(bytes, "fuzz.npy");
        std::size_t count = 1;
        for (auto n : a.shape) count *= static_cast<std::size_t>(n);
        if (a.bytes.size() != count * (a.dtype == "<f4" ? 4 : 1)) __builtin_trap();
    } catch (const lumenfold::FileError&) {}
    return 0;
}
