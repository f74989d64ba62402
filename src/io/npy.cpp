#include "io/npy.h"

#include "model/errors.h"
#include "model/npy_header.h"
#include "model/work_context.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#endif

namespace lumenfold {

namespace {

// The header of a format 1.0 file; `count` gets the product of the shape.
std::string npy_header(const std::string& dtype, const std::vector<std::int64_t>& shape, std::size_t& count) {
    std::string header = "{'descr': '" + dtype + "', 'fortran_order': False, 'shape': (";
    count = 1;
    for (std::size_t a = 0; a < shape.size(); ++a) {
        header += std::to_string(shape[a]);
        if (shape.size() == 1 || a + 1 < shape.size()) header += ",";
        if (a + 1 < shape.size()) header += " ";
        count *= static_cast<std::size_t>(shape[a]);
    }
    header += "), }";
    // magic (6) + version (2) + length (2) + header + '\n' is a multiple of 64
    std::size_t total = 10 + header.size() + 1;
    header.append((64 - total % 64) % 64, ' ');
    header += '\n';
    std::string head = std::string("\x93NUMPY\x01\x00", 8);
    head.push_back(static_cast<char>(header.size() & 0xFF));
    head.push_back(static_cast<char>((header.size() >> 8) & 0xFF));
    head += header;
    return head;
}

}  // namespace

void write_npy(const std::string& path, const std::string& dtype, const std::vector<std::int64_t>& shape,
               const void* data, std::size_t item_size) {
    std::size_t count = 0;
    const std::string head = npy_header(dtype, shape, count);
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) throw FileError(path + ": cannot create the file");
    o.write(head.data(), static_cast<std::streamsize>(head.size()));
    if (count) o.write(static_cast<const char*>(data), static_cast<std::streamsize>(count * item_size));
    o.close();
    if (!o) throw FileError(path + ": cannot write the file");
}

#if defined(__linux__)
namespace {
// Writes all `size` bytes at the file's current end (retrying short writes and
// interruptions); false with errno set on failure.
bool write_all(int fd, const void* bytes, std::size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, std::min<std::size_t>(size, std::size_t(1) << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

void write_npy_stream(const std::string& path, const std::string& dtype, const std::vector<std::int64_t>& shape,
                      std::size_t item_size, const std::function<void(const NpyPut& put)>& produce) {
    std::size_t count = 0;
    const std::string head = npy_header(dtype, shape, count);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw FileError(path + ": cannot create the file");
    // A write that fails leaves an empty file, never a half one that looks whole up to
    // where it stops (and no blocks reserved past its end).
    struct Discard {
        int fd;
        ~Discard() {
            if (fd >= 0) {
                const int saved = errno;
                (void)::ftruncate(fd, 0);
                ::close(fd);
                errno = saved;
            }
        }
    } guard{fd};
    // Reserving the blocks first (without growing the file) lets the file system place
    // the data in one go instead of page after page; a file system that cannot is left to
    // allocate as it writes.
    if (count) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(head.size() + count * item_size));
    int failed = write_all(fd, head.data(), head.size()) ? 0 : errno;
    std::size_t written = 0;
    produce([&](const void* bytes, std::size_t size) {
        written += size;
        if (!failed && size && !write_all(fd, bytes, size)) failed = errno;
    });
    if (failed) {
        errno = failed;  // the caller names the reason (a full disk, the file-size limit)
        throw FileError(path + ": cannot write the file");
    }
    if (written != count * item_size) throw FileError(path + ": the data does not fill the array's shape");
    guard.fd = -1;
    if (::close(fd) != 0) throw FileError(path + ": cannot write the file");
}
#else
void write_npy_stream(const std::string& path, const std::string& dtype, const std::vector<std::int64_t>& shape,
                      std::size_t item_size, const std::function<void(const NpyPut& put)>& produce) {
    std::size_t count = 0;
    const std::string head = npy_header(dtype, shape, count);
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) throw FileError(path + ": cannot create the file");
    o.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::size_t written = 0;
    produce([&](const void* bytes, std::size_t size) {
        if (o) o.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        written += size;
    });
    o.close();
    if (!o) throw FileError(path + ": cannot write the file");
    if (written != count * item_size) throw FileError(path + ": the data does not fill the array's shape");
}

#endif

#if defined(__linux__)
namespace {
// File systems whose fallocate reserves the blocks a later store into the mapping fills
// (no copy on write, no compression), so a page once faulted in for writing cannot fail.
bool reserves_space(int fd) {
    struct statfs s;
    if (::fstatfs(fd, &s) != 0) return false;
    const unsigned long type = static_cast<unsigned long>(s.f_type);
    return type == 0xEF53UL /* ext2/3/4 */ || type == 0x58465342UL /* XFS */ || type == 0x01021994UL /* tmpfs */;
}

// Whether the kernel fills this file's page cache in large folios when asked for huge
// pages: ext4 does from Linux 6.16 on, XFS from 5.18 (tmpfs follows shmem_enabled, which
// is "never" by default). Only a guess (ext4 keeps small pages for journalled data, for
// instance), but a wrong one costs time, never a byte.
bool large_folios_likely(int fd) {
    struct statfs s;
    struct utsname u;
    if (::fstatfs(fd, &s) != 0 || ::uname(&u) != 0) return false;
    int major = 0, minor = 0;
    if (std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
    const unsigned long type = static_cast<unsigned long>(s.f_type);
    const auto at_least = [&](int a, int b) { return major > a || (major == a && minor >= b); };
    return (type == 0xEF53UL && at_least(6, 16)) || (type == 0x58465342UL && at_least(5, 18));
}

// Faults every page of the mapping in for writing: the kernel reports a failure here
// instead of a SIGBUS at the first store. Asked for huge pages first, the kernel fills the
// file's page cache in large folios where it can: a fraction of the per-page work of 4 KiB
// faults (about 15 ms instead of 35 for 64 MiB on one thread), and the gather's stores, a
// slab apart, no longer miss the TLB. Where it cannot, the advice changes nothing. With
// large folios the faults are shared out over the process's threads in runs of whole
// 2 MiB pieces (half the time on 4 threads); with 4 KiB pages faults on one file from
// several threads wait for each other, and one thread does them all.
bool populate_for_writing(unsigned char* map, std::size_t size, bool large_folios) {
    (void)::madvise(map, size, MADV_HUGEPAGE);
    constexpr std::size_t piece = std::size_t(2) << 20;
    const WorkContext& ctx = default_context();
    const int runs =
        large_folios
            ? static_cast<int>(std::min<std::size_t>({static_cast<std::size_t>(ctx.threads()), size / (2 * piece), 8}))
            : 1;
    if (runs <= 1) return ::madvise(map, size, MADV_POPULATE_WRITE) == 0;
    const std::size_t run = (size / static_cast<std::size_t>(runs) + piece - 1) / piece * piece;
    std::atomic<bool> ok{true};
    ctx.tasks(runs, [&](int r) {
        const std::size_t from = std::min(size, run * static_cast<std::size_t>(r));
        const std::size_t to = std::min(size, from + run);
        if (to > from && ::madvise(map + from, to - from, MADV_POPULATE_WRITE) != 0) ok = false;
    });
    return ok;
}
}  // namespace
#endif

bool write_npy_mapped(const std::string& path, const std::string& dtype, const std::vector<std::int64_t>& shape,
                      std::size_t item_size, const std::function<void(unsigned char* data)>& fill) {
#if defined(__linux__)
    std::size_t count = 0;
    const std::string head = npy_header(dtype, shape, count);
    if (count == 0) return false;
    const std::size_t total = head.size() + count * item_size;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && total > limit.rlim_cur)
        return false;  // the stream reports the limit as every other writer does
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    void* map = MAP_FAILED;
    if (reserves_space(fd) && ::fallocate(fd, 0, 0, static_cast<off_t>(total)) == 0)
        map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED || !populate_for_writing(static_cast<unsigned char*>(map), total, large_folios_likely(fd))) {
        if (map != MAP_FAILED) ::munmap(map, total);
        (void)::ftruncate(fd, 0);
        ::close(fd);
        return false;
    }
    struct Unmap {
        void* map;
        std::size_t size;
        int fd;
        ~Unmap() {
            if (map) ::munmap(map, size);
            if (fd >= 0) ::close(fd);
        }
    } guard{map, total, fd};
    auto* bytes = static_cast<unsigned char*>(map);
    std::memcpy(bytes, head.data(), head.size());
    fill(bytes + head.size());
    ::munmap(map, total);
    guard.map = nullptr;
    guard.fd = -1;
    if (::close(fd) != 0) throw FileError(path + ": cannot write the file");
    return true;
#else
    (void)path, (void)dtype, (void)shape, (void)item_size, (void)fill;
    return false;
#endif
}

void write_npy_f32(const std::string& path, const std::vector<std::int64_t>& shape, const float* data) {
    write_npy(path, "<f4", shape, data, 4);
}
void write_npy_u8(const std::string& path, const std::vector<std::int64_t>& shape, const std::uint8_t* data) {
    write_npy(path, "|u1", shape, data, 1);
}

NpyArray parse_npy(const std::string& b, const std::string& what) {
    const NpyHeader h = parse_npy_header(b.data(), b.size(), what);
    NpyArray out;
    if (h.descr == "<f4") out.dtype = "<f4";
    else if (h.descr == "|u1" || h.descr == "u1") out.dtype = "|u1";
    else throw FileError(what + ": only float32 ('<f4') and uint8 ('|u1') arrays are read");
    if (h.fortran_order) throw FileError(what + ": Fortran-ordered arrays are not read");
    out.shape = h.shape;
    std::uint64_t count = 1;
    for (std::int64_t n : h.shape) count *= static_cast<std::uint64_t>(n);
    const std::size_t item = out.dtype == "<f4" ? 4 : 1;
    if ((b.size() - h.data_offset) / item < count)
        throw FileError(what + ": the .npy data is shorter than its shape says");
    out.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(h.data_offset),
                     b.begin() + static_cast<std::ptrdiff_t>(h.data_offset + count * item));
    return out;
}

NpyArray read_npy(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError(path + ": cannot open the file");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FileError(path + ": cannot read the file");
    return parse_npy(bytes, path);
}

}  // namespace lumenfold
