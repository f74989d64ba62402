// Reading big point clouds: 10 M points as binary PLY (float x, y, z and a colour), as
// .npy (float32 and float64) and as .pts, from files in the page cache, so the figure is
// the parsing cost over the copy the kernel makes. The files are written once, under
// $TMPDIR, and removed at the end.
#include "model/point_cloud.h"
#include "model/point_file.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace lumenfold;

namespace {

// Sizes the files the constructor writes, the count each read in read_cloud must return, and the
// items per second, so changing it keeps all three in step.
constexpr int points = 10'000'000;

// An unset or empty TMPDIR falls back to /tmp. The process id keeps two runs at the same time from
// overwriting or removing each other's files.
std::string scratch(const char* name) {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/lumenfold_bench_" + std::to_string(getpid()) + "_" + name;
}

struct Files {
    std::string ply = scratch("c.ply"), npy4 = scratch("c4.npy"), npy8 = scratch("c8.npy"), pts = scratch("c.pts");
    Files() {
        std::vector<float> xyz(static_cast<std::size_t>(points) * 3);
        std::uint32_t s = 12345;
        // The generator wraps mod 2^32. Dropping the low 8 bits leaves 24, which a float holds
        // exactly, so the division by 2^24 gives [0, 1) and the shift [-0.5, 0.5).
        for (float& f : xyz) f = static_cast<float>((s = s * 1664525u + 1013904223u) >> 8) / 16777216.f - 0.5f;
        {
            std::ofstream o(ply, std::ios::binary);
            o << "ply\nformat binary_little_endian 1.0\nelement vertex " << points
              << "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nend_header\n";
            // A row is 3 * 4 bytes of coordinates plus one colour byte, 13 with no padding, so
            // most rows start off a float boundary and are filled with memcpy.
            std::vector<char> rows(static_cast<std::size_t>(points) * 13);
            for (std::size_t p = 0; p < static_cast<std::size_t>(points); ++p) {
                std::memcpy(&rows[p * 13], &xyz[p * 3], 12);
                rows[p * 13 + 12] = 7;
            }
            o.write(rows.data(), static_cast<std::streamsize>(rows.size()));
        }
        auto npy = [&](const std::string& path, const char* descr, std::size_t item) {
            std::string h = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" +
                            std::to_string(points) + ", 3), }";
            // Pads so that the 10 bytes before the header, the text and its newline end on a
            // multiple of 64. For "<f4" the text is 66 bytes: 77 % 64 = 13, so 51 spaces bring the
            // total to 128. The outer % 64 adds none when it already fits.
            h.append((64 - (10 + h.size() + 1) % 64) % 64, ' ');
            h += '\n';
            std::ofstream o(path, std::ios::binary);
            // The explicit length 8 keeps the version's zero byte, where a plain C string would
            // end. The header length follows, low byte first.
            o << std::string("\x93NUMPY\x01\x00", 8) << static_cast<char>(h.size() & 0xff)
              << static_cast<char>(h.size() >> 8) << h;
            if (item == 4) {
                o.write(reinterpret_cast<const char*>(xyz.data()), static_cast<std::streamsize>(xyz.size() * 4));
            } else {
                // Widening float to double is exact, so both .npy files hold the same coordinates.
                std::vector<double> d(xyz.begin(), xyz.end());
                o.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size() * 8));
            }
        };
        npy(npy4, "<f4", 4);
        npy(npy8, "<f8", 8);
        std::vector<Vec3> v(static_cast<std::size_t>(points));
        for (std::size_t p = 0; p < v.size(); ++p) v[p].set(xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2]);
        write_point_file(pts, v.data(), points);
    }
    ~Files() {
        for (const std::string* p : {&ply, &npy4, &npy8, &pts}) std::remove(p->c_str());
    }
};

Files& files() {
    // Built on the first call and kept for later benchmarks; the destructor removes the files at
    // normal exit.
    static Files f;
    return f;
}

void read_cloud(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        // A fresh array for each round, so its construction and destruction count in the time.
        Vec3Array out;
        read_points_3d(path, out);
        benchmark::DoNotOptimize(out.data);
        if (out.count != points) state.SkipWithError("wrong count");
    }
    // Counts points, not bytes, so formats with 12, 13 or 24 bytes a point compare directly.
    state.SetItemsProcessed(state.iterations() * points);
}

// Interleaved: each format next to its peers in the same run.
void BM_ReadPly(benchmark::State& s) { read_cloud(s, files().ply); }
void BM_ReadNpyFloat32(benchmark::State& s) { read_cloud(s, files().npy4); }
void BM_ReadNpyFloat64(benchmark::State& s) { read_cloud(s, files().npy8); }
void BM_ReadPts(benchmark::State& s) { read_cloud(s, files().pts); }
// The peer: the dedicated .pts reader, which knows the format in advance.
void BM_ReadPtsDedicated(benchmark::State& state) {
    for (auto _ : state) {
        Vec3Array out;
        read_point_file(files().pts, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * points);
}

}  // namespace

// Wall time also covers waits in the kernel and any work on other threads.
BENCHMARK(BM_ReadPly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadNpyFloat32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadNpyFloat64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPtsDedicated)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
