// The point-cloud readers (.pts, .npy, XYZ/CSV text, PLY) with arbitrary bytes: each gives
// a cloud of finite coordinates the input can hold, or a FileError; never a crash, a read
// past the input or an allocation the input cannot back. The first byte picks the name
// the bytes are read under, since the extension decides between unsigned formats.
#include "model/errors.h"
#include "model/point_cloud.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const names[] = {"fuzz.pts", "fuzz.npy", "fuzz.xyz", "fuzz.ply"};
    const std::string what = names[data[0] % 4];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    try {
        const lumenfold::PointCloud c = lumenfold::parse_point_cloud(bytes, n, what);
        if (c.dims != 2 && c.dims != 3) std::abort();
        if (c.coords.size() % static_cast<std::size_t>(c.dims) != 0) std::abort();
        if (c.coords.size() > n) std::abort();  // every coordinate takes at least one byte
        for (float f : c.coords)
            if (!std::isfinite(f)) std::abort();
        try {
            (void)lumenfold::select_point_columns(c, 2, c.dims == 3 ? "z,x" : "", what);
        } catch (const lumenfold::FileError&) {}
    } catch (const lumenfold::FileError&) {}
    return 0;
}
