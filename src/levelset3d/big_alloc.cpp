/*
 * Provides storage for large grids and working buffers, with huge pages advised before the first
 * write. Grid cells come from new[] unfilled, while mapped buffers start zeroed and must go back
 * through unmap_bytes.
 */
#include "levelset3d/big_alloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace lumenfold::detail {

void allocate_for_overwrite(PaddedArray3D& a, int nx, int ny, int nz) {
    a.release();
    const std::size_t cells =
        static_cast<std::size_t>(nx + 6) * static_cast<std::size_t>(ny + 6) * static_cast<std::size_t>(nz + 6);
    float* data = new float[cells];  // the caller writes every cell
    advise_huge_pages(data, cells * sizeof(float));
    a.nx = nx;
    a.ny = ny;
    a.nz = nz;
    a.row_stride = nx + 6;
    a.slice_stride = (nx + 6) * (ny + 6);
    // Index of node (0, 0, 0), behind three ghost layers per axis: for 4 x 4 x 4 nodes the strides
    // are 10 and 100, so it is 333 of 1000 cells.
    a.origin = 3 * a.slice_stride + 3 * a.row_stride + 3;
    a.data = data;
}

void allocate_for_overwrite(ByteArray3D& a, int nx, int ny, int nz) {
    a.release();
    const std::size_t cells =
        static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
    std::uint8_t* data = cells ? new std::uint8_t[cells] : nullptr;  // the caller writes every cell
    if (data) advise_huge_pages(data, cells);
    a.nx = nx;
    a.ny = ny;
    a.nz = nz;
    a.data = data;
}

void* map_zeroed_bytes(std::size_t bytes) {
    // mmap rejects a zero length, so an empty request yields null, which unmap_bytes accepts.
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    advise_huge_pages(p, bytes);
    return p;
}

void unmap_bytes(void* p, std::size_t bytes) {
    if (p) munmap(p, bytes);
}

}  // namespace lumenfold::detail
