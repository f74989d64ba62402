#include "io/export.h"
#include "io/npy.h"
#include "io/vti.h"
#include "model/errors.h"
#include "model/signals.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace lumenfold;
namespace fs = std::filesystem;

namespace {
class Files : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lumenfold_io_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* n) const { return (dir / n).string(); }
    std::string slurp(const std::string& p) const {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};
float as_float(const NpyArray& a, std::size_t n) {
    float f;
    std::memcpy(&f, a.bytes.data() + 4 * n, 4);
    return f;
}
}  // namespace

using Npy = Files;
using Vti = Files;

TEST_F(Npy, HeaderIsAlignedAndElementIJKIsNodeIJK) {
    Ftn3D f;
    f.reset(Mesh3D(2, 3, 4, 0, 1, 0, 1, 0, 1, 0));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k) f.values.at(i, j, k) = 100.f * i + 10.f * j + k;
    std::string p = path("f.npy");
    export_signal(p, f);
    std::string bytes = slurp(p);
    ASSERT_GE(bytes.size(), 10u);
    std::size_t hlen = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    EXPECT_EQ((10 + hlen) % 64, 0u);
    EXPECT_NE(bytes.find("'shape': (2, 3, 4)"), std::string::npos);
    NpyArray a = parse_npy(bytes, p);
    EXPECT_EQ(a.dtype, "<f4");
    ASSERT_EQ(a.shape, (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(as_float(a, (1 * 3 + 2) * 4 + 3), 123.f);
    EXPECT_EQ(as_float(a, 1), 1.f);

    Ftn1D g;
    g.reset(Mesh1D(5, 0, 1, 0));
    export_signal(path("g.npy"), g);
    EXPECT_NE(slurp(path("g.npy")).find("'shape': (5,)"), std::string::npos);

    Vf2D v;
    v.reset(Mesh2D(2, 2, 0, 1, 0, 1, 0));
    v.vectors.at(1, 0) = Vec2{3, -4};
    export_signal(path("v.npy"), v);
    NpyArray va = read_npy(path("v.npy"));
    ASSERT_EQ(va.shape, (std::vector<std::int64_t>{2, 2, 2}));
    EXPECT_EQ(as_float(va, 4), 3.f);
    EXPECT_EQ(as_float(va, 5), -4.f);

    Ftn3DLocal t;
    t.reset(Mesh3D(2, 2, 2, 0, 1, 0, 1, 0, 1, 0));
    t.tags.at(1, 0, 1) = TAG_INSIDE;
    export_tags(path("t.npy"), t);
    NpyArray ta = read_npy(path("t.npy"));
    EXPECT_EQ(ta.dtype, "|u1");
    EXPECT_EQ(ta.bytes[5], TAG_INSIDE);
}

// The 3D export moves the padded x-fastest values in tiles of 16 x 16 nodes (4 x 4
// register transposes), a few rows j at a time, staged per strip of 16 slabs and written
// out in runs that stop at the last 64-byte line edge before their end (the rest waits
// for the slab's next run; a slab's first and last runs need not start or end on an
// edge): into the file's mapping, or into streamed blocks of whole x-slabs. Shapes on and
// off every tile edge and with a shorter last block of rows (40 x 13 x 130 takes rows
// three at a time), each way (one streamed block, several with a shorter last one, blocks
// of a single slab where a slab is larger than the block, blocks of 20 slabs of the
// largest shape: a whole strip and a part of one, at an offset), on 1, 3 and 7 threads,
// over an older and longer file, against the plain writer's file of the same values in
// node order. The largest shape's rows are shared out over the threads in slices that end
// inside a block of rows and inside a line of the file, so two threads write the two
// parts of one line. Its file is mapped in runs of 2 MiB pieces faulted in on several
// threads where the kernel makes large folios.
TEST_F(Npy, ThreeDExportIsNodeOrderAtEveryTileEdge) {
    const int shapes[][3] = {{1, 1, 1},   {4, 4, 4},   {3, 5, 7},      {16, 2, 16}, {17, 3, 17},
                             {33, 4, 5},  {5, 6, 35},  {20, 1, 33},    {32, 3, 32}, {18, 2, 20},
                             {37, 9, 21}, {3, 40, 50}, {40, 13, 130}, {130, 128, 127}};
    const struct {
        const char* name;
        bool may_map;
        std::size_t block_bytes;
    } ways[] = {{"mapped", true, 0},
                {"streamed", false, 0},
                {"streamed in 4 KiB blocks", false, 4096},
                {"streamed in blocks of 20 slabs of 128 x 127", false, 20 * 128 * 127 * 4}};
    const WorkContext contexts[] = {WorkContext(1), WorkContext(3), WorkContext(7)};
    for (const auto& s : shapes) {
        Ftn3D f;
        f.reset(Mesh3D(s[0], s[1], s[2], 0, 1, 0, 1, 0, 1, 0));
        // distinct values everywhere, ghosts included, so a stray ghost read shows
        for (std::size_t c = 0; c < f.values.cell_count(); ++c) f.values.data[c] = -1.0f - static_cast<float>(c);
        std::vector<float> dense;
        for (int i = 0; i < s[0]; ++i)
            for (int j = 0; j < s[1]; ++j)
                for (int k = 0; k < s[2]; ++k) {
                    f.values.at(i, j, k) = static_cast<float>((i * 64 + j) * 64 + k);
                    dense.push_back(f.values.at(i, j, k));
                }
        write_npy_f32(path("plain.npy"), {s[0], s[1], s[2]}, dense.data());
        const std::string plain = slurp(path("plain.npy"));
        const std::string shape = std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]);
        for (const auto& w : ways)
            for (const WorkContext& ctx : contexts) {
                const std::string p = path("f.npy");
                const std::string how = shape + " " + w.name + " on " + std::to_string(ctx.threads()) + " threads";
                {
                    std::ofstream older(p, std::ios::binary);
                    older << std::string(plain.size() + 5000, 'x');
                }
                write_npy3d(p, f.values, w.may_map, w.block_bytes, ctx);
                const std::string bytes = slurp(p);
                ASSERT_EQ(bytes.size(), plain.size()) << how;
                if (bytes != plain) {
                    const NpyArray a = parse_npy(bytes, p);
                    std::size_t n = 0;
                    while (n < dense.size() && as_float(a, n) == dense[n]) ++n;
                    ADD_FAILURE() << how << ": first wrong value at node "
                                  << n / (static_cast<std::size_t>(s[1]) * s[2]) << "," << n / s[2] % s[1] << ","
                                  << n % s[2];
                }
            }
        export_signal(path("s.npy"), f);
        EXPECT_EQ(slurp(path("s.npy")), plain) << shape;
    }
}

// The mapped writer makes the same file as the plain one, over an older and longer file
// too (nothing of it is left behind the new data), or, where it cannot map, leaves the
// file to its caller without calling fill.
TEST_F(Npy, MappedWriterMatchesThePlainOneOrDeclines) {
    std::vector<float> v(3 * 5 * 7);
    for (std::size_t n = 0; n < v.size(); ++n) v[n] = 0.25f * static_cast<float>(n) - 3.f;
    write_npy_f32(path("plain.npy"), {3, 5, 7}, v.data());
    {
        std::ofstream older(path("m.npy"), std::ios::binary);
        older << std::string(100000, 'x');
    }
    bool filled = false;
    const bool mapped = write_npy_mapped(path("m.npy"), "<f4", {3, 5, 7}, 4, [&](unsigned char* data) {
        filled = true;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
        std::memcpy(data, v.data(), v.size() * 4);
    });
    EXPECT_EQ(filled, mapped);
    if (mapped) {
        EXPECT_EQ(slurp(path("m.npy")), slurp(path("plain.npy")));
    }
    // An array with no element is left to the plain writer.
    EXPECT_FALSE(write_npy_mapped(path("empty.npy"), "<f4", {0, 3}, 4, [](unsigned char*) { FAIL(); }));
}

// Past the file-size limit the 3D export is a FileError on either path, never a signal
// from a mapping that outgrew the file, with errno telling the caller why, and the file
// it began is left empty.
TEST_F(Npy, ThreeDExportPastTheFileSizeLimitIsAFileError) {
    Ftn3D f;
    f.reset(Mesh3D(32, 32, 32, 0, 1, 0, 1, 0, 1, 0));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;  // the file takes 128 KiB
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int threw[2] = {0, 0}, reason[2] = {0, 0};
    for (int may_map = 0; may_map < 2; ++may_map) {
        try {
            write_npy3d(path("big.npy"), f.values, may_map != 0);
        } catch (const FileError&) {
            reason[may_map] = errno;
            threw[may_map] = 1;
        }
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    for (int may_map = 0; may_map < 2; ++may_map) {
        EXPECT_TRUE(threw[may_map]) << may_map;
        EXPECT_EQ(reason[may_map], EFBIG) << may_map;
    }
    EXPECT_EQ(fs::file_size(path("big.npy")), 0u) << "a failed write leaves no half file";
}

// A 3D export that cannot be written is a FileError on either path, whether the file
// cannot be made (a folder no one may write in, one that does not exist) or its data
// finds no room (a full device), with errno telling the caller why.
TEST_F(Npy, ThreeDExportThatCannotBeWrittenIsAFileError) {
    Ftn3D f;
    f.reset(Mesh3D(20, 9, 40, 0, 1, 0, 1, 0, 1, 0));
    const struct {
        std::string path;
        int reason;  // 0: any
    } cases[] = {{"/dev/full", ENOSPC}, {"/proc/self/lumenfold.npy", 0}, {path("missing/f.npy"), ENOENT}};
    for (const auto& c : cases)
        for (int may_map = 0; may_map < 2; ++may_map) {
            errno = 0;
            bool threw = false;
            try {
                write_npy3d(c.path, f.values, may_map != 0);
            } catch (const FileError& e) {
                threw = true;
                EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
                if (c.reason) {
                    EXPECT_EQ(errno, c.reason) << c.path << " " << may_map;
                }
            }
            EXPECT_TRUE(threw) << c.path << " " << may_map;
        }
    EXPECT_FALSE(fs::exists(path("missing")));
}

// A producer that hands over fewer or more bytes than the shape holds is an error, not a
// file that lies about its shape.
TEST_F(Npy, StreamedDataMustFillTheShape) {
    const float v[3] = {1, 2, 3};
    EXPECT_THROW(write_npy_stream(path("short.npy"), "<f4", {4}, 4, [&](const NpyPut& put) { put(v, sizeof v); }),
                 FileError);
    EXPECT_THROW(write_npy_stream(path("long.npy"), "<f4", {2}, 4, [&](const NpyPut& put) { put(v, sizeof v); }),
                 FileError);
    write_npy_stream(path("ok.npy"), "<f4", {3}, 4, [&](const NpyPut& put) {
        put(v, 4);
        put(v + 1, 8);
    });
    NpyArray a = read_npy(path("ok.npy"));
    EXPECT_EQ(as_float(a, 2), 3.f);
}

TEST_F(Npy, MalformedFilesAreErrors) {
    const std::string good = std::string("\x93NUMPY\x01\x00", 8);
    auto with_header = [&](const std::string& h, const std::string& data) {
        std::string b = good;
        b.push_back(static_cast<char>(h.size()));
        b.push_back(0);
        return b + h + data;
    };
    struct Case {
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"hello", "not a .npy file"},
        {with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (1,), }", std::string(8, '\0')),
         "only float32"},
        {with_header("{'descr': '<f4', 'fortran_order': True, 'shape': (1,), }", std::string(4, '\0')), "Fortran"},
        {with_header("{'descr': '<f4', 'fortran_order': False, 'shape': (3, 2), }", std::string(20, '\0')), "shorter"},
        {with_header("{'descr': '<f4', 'fortran_order': False, 'shape': (99999999999999, 99999999), }", ""),
         "too large"},
        {with_header("{'descr': '<f4', 'fortran_order': False, 'shape': x}", ""), "shape is malformed"},
        {good + "\xff\x7f", "truncated"},
    };
    for (const Case& c : cases) {
        try {
            parse_npy(c.bytes, "in.npy");
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(export_signal(path("f.txt"), Ftn2D()), FileError);
    EXPECT_THROW(read_npy(path("missing.npy")), FileError);
}

namespace {
// The bytes of a compressed appended array: VTK's UInt64 header, then zlib blocks.
std::string inflate_blocks(const std::string& s, std::size_t at, std::size_t& used) {
    std::uint64_t h[3];
    std::memcpy(h, s.data() + at, 24);
    std::vector<std::uint64_t> sizes(h[0]);
    if (h[0]) std::memcpy(sizes.data(), s.data() + at + 24, 8 * h[0]);
    std::size_t q = at + 24 + 8 * h[0];
    std::string out;
    for (std::uint64_t b = 0; b < h[0]; ++b) {
        const std::uint64_t want = (b + 1 == h[0] && h[2]) ? h[2] : h[1];
        std::string block(want, '\0');
        uLongf len = static_cast<uLongf>(want);
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(block.data()), &len, reinterpret_cast<const Bytef*>(s.data() + q),
                             static_cast<uLong>(sizes[b])),
                  Z_OK);
        EXPECT_EQ(len, want) << "block " << b;
        out += block;
        q += sizes[b];
    }
    used = q - at;
    return out;
}
}  // namespace

TEST_F(Vti, CarriesOriginSpacingAndXFastestValuesRawOrCompressed) {
    Ftn2D f;
    f.reset(Mesh2D(3, 2, -1, 1, 0.5f, 1.5f, 0));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) f.values.at(i, j) = 10.f * i + j;
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "raw");
        vti_defaults().compress = compress;
        std::string p = path("f.vti");
        export_signal(p, f, "phi");
        std::string s = slurp(p);
        EXPECT_NE(s.find("WholeExtent=\"0 2 0 1 0 0\""), std::string::npos);
        EXPECT_NE(s.find("Origin=\"-1 0.5 0\""), std::string::npos);
        EXPECT_NE(s.find("Spacing=\"1 1 1\""), std::string::npos);
        EXPECT_NE(s.find("Name=\"phi\""), std::string::npos);
        EXPECT_EQ(s.find("vtkZLibDataCompressor") != std::string::npos, compress);
        std::size_t at = s.find("encoding=\"raw\">");
        ASSERT_NE(at, std::string::npos);
        at = s.find('_', at) + 1;
        std::string bytes;
        if (compress) {
            std::size_t used;
            bytes = inflate_blocks(s, at, used);
        } else {
            std::uint64_t nbytes;
            std::memcpy(&nbytes, s.data() + at, 8);
            bytes = s.substr(at + 8, nbytes);
        }
        ASSERT_EQ(bytes.size(), 24u);
        float v[6];
        std::memcpy(v, bytes.data(), 24);
        EXPECT_EQ(v[1], 10.f) << "x varies fastest";
        EXPECT_EQ(v[3], 1.f);
        EXPECT_EQ(v[5], 21.f);
    }
    vti_defaults().compress = true;
}

TEST(VtiBlocks, HeaderCountsAndLastBlockFollowVtksLayout) {
    // Empty, one byte, exactly one block, one byte over, several blocks with a short last.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{32768}, std::size_t{32769}, std::size_t{1000003}}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        std::uint32_t r = 7;
        for (std::size_t k = 0; k < size; ++k) data[k] = static_cast<char>((r = r * 1103515245u + 12345u) >> 28);
        const std::string enc = vti_zlib_blocks(reinterpret_cast<const unsigned char*>(data.data()), size);
        std::uint64_t h[3];
        std::memcpy(h, enc.data(), 24);
        EXPECT_EQ(h[0], (size + 32767) / 32768);
        EXPECT_EQ(h[1], 32768u);
        EXPECT_EQ(h[2], size % 32768) << "a full last block is written as 0, as VTK does";
        std::size_t used = 0;
        EXPECT_EQ(inflate_blocks(enc, 0, used), data);
        EXPECT_EQ(used, enc.size());
    }
}

TEST_F(Vti, OneFileHoldsEveryArrayWithTagsAndFieldData) {
    Ftn3DLocal band;
    band.reset(Mesh3D(3, 2, 2, 0, 1, 0, 1, 0, 1, 0));
    band.values.at(2, 1, 0) = -4.5f;
    band.tags.at(2, 1, 0) = TAG_INSIDE;
    Vf3D v;
    v.reset(Mesh3D(3, 2, 2, 0, 1, 0, 1, 0, 1, 0));
    v.at(1, 0, 1) = Vec3{1, 2, 3};
    vti_defaults().compress = false;
    vti_defaults().field_data = {{"command_line", "lumenfold-cli x <&\"y\">"}, {"program", "lumenfold-cli 9"}};
    const std::string p = path("run.vti");
    export_vti(p, {{"phi", &band}, {"tags", &band, true}, {"velocity", &v}});
    const std::string s = slurp(p);
    for (const char* want : {"type=\"Float32\" Name=\"phi\" NumberOfComponents=\"1\"",
                             "type=\"UInt8\" Name=\"tags\" NumberOfComponents=\"1\"",
                             "type=\"Float32\" Name=\"velocity\" NumberOfComponents=\"3\"",
                             "Scalars=\"phi\" Vectors=\"velocity\"", "Name=\"command_line\"",
                             // "lumenfold-cli 9" as byte values, ending in 0
                             "108 117 109 101 110 102 111 108 100 45 99 108 105 32 57 0"})
        EXPECT_NE(s.find(want), std::string::npos) << want;
    std::size_t at = s.find('_', s.find("encoding=\"raw\">")) + 1;
    auto array = [&](std::size_t& q) {
        std::uint64_t n;
        std::memcpy(&n, s.data() + q, 8);
        std::string b = s.substr(q + 8, n);
        q += 8 + n;
        return b;
    };
    const std::string phi = array(at), tags = array(at), vel = array(at);
    const std::size_t node = 2 + 3 * 1;  // (2, 1, 0), x fastest
    float f;
    std::memcpy(&f, phi.data() + 4 * node, 4);
    EXPECT_EQ(f, -4.5f);
    ASSERT_EQ(tags.size(), 12u);
    EXPECT_EQ(tags[node], TAG_INSIDE);
    float w[3];
    std::memcpy(w, vel.data() + 12 * (1 + 3 * 2 * 1), 12);  // (1, 0, 1)
    EXPECT_EQ(w[2], 3.f);
    Ftn2D other;
    other.reset(Mesh2D(3, 3, 0, 1, 0, 1, 0));
    EXPECT_THROW(export_vti(path("bad.vti"), {{"phi", &band}, {"other", &other}}), FileError);
    vti_defaults() = VtiOptions{};
}

// A band function's values and tags go to the .vti piece by piece from their own layouts
// (padded rows; tags z fastest): the file is the one the same arrays make when given
// whole, compressed (blocks ending inside a row) and raw (more than one piece), and the
// one-array export matches too.
TEST_F(Vti, ArraysMadePieceByPieceGiveTheBytesOfWholeArrays) {
    const int shapes[][3] = {{1, 1, 1}, {37, 29, 31}, {101, 103, 107}};
    for (const auto& sh : shapes)
        for (bool compress : {true, false}) {
            const std::string what = std::to_string(sh[0]) + "x" + std::to_string(sh[1]) + "x" + std::to_string(sh[2]) +
                                     (compress ? " compressed" : " raw");
            Ftn3DLocal band;
            band.reset(Mesh3D(sh[0], sh[1], sh[2], -1, 1, -2, 2, 0, 1, 0));
            for (std::size_t c = 0; c < band.values.cell_count(); ++c)
                band.values.data[c] = -1.0f - static_cast<float>(c);
            VtiArray phi, tags;
            phi.name = "phi";
            tags.name = "tags";
            tags.uint8 = true;
            for (int k = 0; k < sh[2]; ++k)
                for (int j = 0; j < sh[1]; ++j)
                    for (int i = 0; i < sh[0]; ++i) {
                        const float v = static_cast<float>((k * 128 + j) * 128 + i);
                        band.values.at(i, j, k) = v;
                        band.tags.at(i, j, k) = static_cast<std::uint8_t>((i * 7 + j * 3 + k) % 251);
                        unsigned char b[4];
                        std::memcpy(b, &v, 4);
                        phi.bytes.insert(phi.bytes.end(), b, b + 4);
                        tags.bytes.push_back(band.tags.at(i, j, k));
                    }
            VtiOptions o;
            o.compress = compress;
            o.field_data = {{"program", "lumenfold-cli 9"}};
            const Mesh3D& m = band.mesh;
            const VtiGrid g{sh[0], sh[1], sh[2], m.coord_x(0), m.coord_y(0), m.coord_z(0), m.dx, m.dy, m.dz};
            write_vti_arrays(path("whole.vti"), g, {phi, tags}, o);
            export_vti(path("pieces.vti"), {{"phi", &band}, {"tags", &band, true}}, o);
            EXPECT_TRUE(slurp(path("pieces.vti")) == slurp(path("whole.vti"))) << what;
            vti_defaults() = o;
            write_vti_arrays(path("whole1.vti"), g, {phi});
            export_signal(path("pieces1.vti"), static_cast<const Ftn3D&>(band), "phi");
            EXPECT_TRUE(slurp(path("pieces1.vti")) == slurp(path("whole1.vti"))) << what << ", one array";
            vti_defaults() = VtiOptions{};
        }
}
