// Fuzzes the point-file and function-file readers with arbitrary file contents: they may
// only succeed with data the bytes hold or throw FileError, never read past the input,
// allocate for counts the file cannot hold, or crash.
#include "model/errors.h"
#include "model/function_file.h"
#include "model/point_file.h"
#include "model/vec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace lumenfold;

namespace {
const std::string& scratch_path() {
    // The process id in the name keeps fuzzing processes that run side by side from overwriting
    // each other's input.
    static const std::string path = "/tmp/lumenfold_fuzz_files_" + std::to_string(getpid()) + ".bin";
    return path;
}
struct RemoveAtExit {
    ~RemoveAtExit() { std::remove(scratch_path().c_str()); }
} remove_at_exit;

// Aborts rather than throws, so the FileError handlers around the checks below cannot swallow a
// failed check.
void fail(const char* what) {
    std::fprintf(stderr, "fuzz_files: %s\n", what);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        // Mode "wb" truncates, so no bytes of a longer earlier input remain; closing flushes them
        // before the readers open the path.
        std::FILE* f = std::fopen(scratch_path().c_str(), "wb");
        if (!f) return 0;
        if (size && std::fwrite(data, 1, size, f) != size) fail("cannot write the scratch file");
        std::fclose(f);
    }

    Vec3Array points;
    // A marker point, so that a read that throws can be checked to have left the array as it was.
    points.push_back(Vec3{1, 2, 3});
    try {
        read_point_file(scratch_path(), points);
        // Four bytes of count, then 12 per point: 27 bytes allow (27 - 4) / 12 = 1 point, 28 allow
        // 2. Testing size < 4 first keeps the unsigned subtraction from wrapping.
        if (size < 4 || points.count < 0 || static_cast<std::size_t>(points.count) > (size - 4) / 12)
            fail("more points than the file holds");
        if (points.count > 0 && points.capacity < points.count) fail("points beyond the capacity");
    } catch (const FileError&) {
        if (points.count != 1 || points[0].x != 1) fail("a failed read changed the points");
    }

    std::string decoded;
    bool decoded_ok = true;
    try {
        decoded = decode_counted_string(bytes, "input");
        if (decoded.size() > size) fail("a string longer than the input");
        if (bytes.find(decoded) == std::string::npos) fail("a string the input does not hold");
    } catch (const FileError&) {
        decoded_ok = false;
    }
    try {
        std::string text = read_function_file(scratch_path());
        // Reading succeeds only if decoding the same bytes in memory did, and with equal text.
        if (!decoded_ok || text != decoded) fail("the file reader and the decoder disagree");
        if (encode_counted_string(text).size() > size) fail("the text does not fit its encoding");
    } catch (const FileError&) {
        if (decoded_ok) fail("the file reader failed where the decoder succeeded");
    }
    return 0;
}
