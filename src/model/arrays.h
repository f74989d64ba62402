// Grid storage: float value arrays with three ghost cells on every side of every axis,
// and unpadded byte/int grids for tags and indices. Plain owning structures: allocate and
// release explicitly, never copied as whole objects (cells are copied explicitly).
// Unlike a bare allocation, every allocate here zero-fills, so no cell is ever read
// uninitialised.
#pragma once

#include "model/huge_pages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace lumenfold {

namespace array_detail {
// Arrays of a few MiB and more are asked for transparent huge pages before their zero fill
// first touches them: passes that read a slice or a row apart (the exports' transposes,
// the sweeps along z) then miss far fewer TLB entries. The cells are zeros either way.
template <class T>
T* alloc_zeroed(std::size_t n) {
    static_assert(std::is_trivial_v<T>);
    if (!n) return nullptr;
    const std::size_t bytes = n * sizeof(T);
    if (bytes < (std::size_t(4) << 20)) return new T[n]();
    T* p = new T[n];
    advise_huge_pages(p, bytes);
    std::memset(static_cast<void*>(p), 0, bytes);
    return p;
}
}  // namespace array_detail

// [in] capacity cells allocated; n interior cells; interior i at data[i + 3].
struct PaddedArray1D {
    int capacity = 0;
    int n = 0;
    float* data = nullptr;

    PaddedArray1D() = default;
    PaddedArray1D(const PaddedArray1D&) = delete;
    PaddedArray1D& operator=(const PaddedArray1D&) = delete;
    ~PaddedArray1D() { release(); }

    void allocate(int cap) {
        capacity = cap;
        n = 0;
        data = array_detail::alloc_zeroed<float>(cap > 0 ? static_cast<std::size_t>(cap) : 0);
    }
    void release() {
        if (capacity > 0) delete[] data;
        capacity = 0;
        n = 0;
        data = nullptr;
    }
    void copy_cells_from(const float* src, int new_n) {
        n = new_n;
        std::memcpy(data, src, static_cast<std::size_t>(n + 6) * sizeof(float));
    }
    float& at(int i) { return data[i + 3]; }
    float at(int i) const { return data[i + 3]; }
};

// (nx + 6)(ny + 6) cells; interior (i, j) at data[(j + 3)(nx + 6) + i + 3], x fastest.
struct PaddedArray2D {
    int nx = 0, ny = 0;
    float* data = nullptr;
    std::uint8_t boundary_kind = 0;

    PaddedArray2D() = default;
    PaddedArray2D(const PaddedArray2D&) = delete;
    PaddedArray2D& operator=(const PaddedArray2D&) = delete;
    ~PaddedArray2D() { release(); }

    std::size_t cell_count() const { return static_cast<std::size_t>(nx + 6) * static_cast<std::size_t>(ny + 6); }
    void allocate(int nx_, int ny_) {
        nx = nx_;
        ny = ny_;
        data = array_detail::alloc_zeroed<float>(cell_count());
    }
    void release() {
        delete[] data;
        nx = ny = 0;
        data = nullptr;
    }
    void copy_cells_from(const float* src) { std::memcpy(data, src, cell_count() * sizeof(float)); }
    int row_stride() const { return nx + 6; }
    std::ptrdiff_t index(int i, int j) const { return static_cast<std::ptrdiff_t>(j + 3) * (nx + 6) + i + 3; }
    float& at(int i, int j) { return data[index(i, j)]; }
    float at(int i, int j) const { return data[index(i, j)]; }
};

// (nx + 6)(ny + 6)(nz + 6) cells; interior (i, j, k) at data[origin + i + j*row_stride + k*slice_stride].
struct PaddedArray3D {
    int nx = 0, ny = 0, nz = 0;
    float* data = nullptr;
    std::uint8_t boundary_kind = 0;
    int slice_stride = 0;
    int row_stride = 0;
    int origin = 0;

    PaddedArray3D() = default;
    PaddedArray3D(const PaddedArray3D&) = delete;
    PaddedArray3D& operator=(const PaddedArray3D&) = delete;
    ~PaddedArray3D() { release(); }

    std::size_t cell_count() const {
        return static_cast<std::size_t>(nx + 6) * static_cast<std::size_t>(ny + 6) * static_cast<std::size_t>(nz + 6);
    }
    void allocate(int nx_, int ny_, int nz_) {
        nx = nx_;
        ny = ny_;
        nz = nz_;
        row_stride = nx + 6;
        slice_stride = (nx + 6) * (ny + 6);
        origin = 3 * slice_stride + 3 * row_stride + 3;
        data = array_detail::alloc_zeroed<float>(cell_count());
    }
    void release() {
        delete[] data;
        nx = ny = nz = 0;
        data = nullptr;
    }
    void copy_cells_from(const float* src) { std::memcpy(data, src, cell_count() * sizeof(float)); }
    std::ptrdiff_t index(int i, int j, int k) const {
        return origin + i + static_cast<std::ptrdiff_t>(j) * row_stride + static_cast<std::ptrdiff_t>(k) * slice_stride;
    }
    float& at(int i, int j, int k) { return data[index(i, j, k)]; }
    float at(int i, int j, int k) const { return data[index(i, j, k)]; }
};

// nx*ny bytes; (i, j) at data[i*ny + j].
struct ByteArray2D {
    int nx = 0, ny = 0;
    std::uint8_t* data = nullptr;

    ByteArray2D() = default;
    ByteArray2D(const ByteArray2D&) = delete;
    ByteArray2D& operator=(const ByteArray2D&) = delete;
    ~ByteArray2D() { release(); }

    std::size_t cell_count() const { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }
    void allocate(int nx_, int ny_) {
        nx = nx_;
        ny = ny_;
        data = array_detail::alloc_zeroed<std::uint8_t>(nx > 0 && ny > 0 ? cell_count() : 0);
    }
    void resize(int nx_, int ny_) {
        release();
        allocate(nx_, ny_);
    }
    void release() {
        delete[] data;
        nx = ny = 0;
        data = nullptr;
    }
    void copy_from(const std::uint8_t* src) { std::memcpy(data, src, cell_count()); }
    std::uint8_t* at(int i, int j) { return data + static_cast<std::ptrdiff_t>(i) * ny + j; }
    const std::uint8_t* at(int i, int j) const { return data + static_cast<std::ptrdiff_t>(i) * ny + j; }
};

// nx*ny*nz cells of T; (i, j, k) at data[(i*ny + j)*nz + k].
template <class T>
struct Grid3D {
    int nx = 0, ny = 0, nz = 0;
    T* data = nullptr;

    Grid3D() = default;
    Grid3D(const Grid3D&) = delete;
    Grid3D& operator=(const Grid3D&) = delete;
    ~Grid3D() { release(); }

    std::size_t cell_count() const {
        return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
    }
    void allocate(int nx_, int ny_, int nz_) {
        nx = nx_;
        ny = ny_;
        nz = nz_;
        data = array_detail::alloc_zeroed<T>(nx > 0 && ny > 0 && nz > 0 ? cell_count() : 0);
    }
    // Nothing when the sizes are unchanged; otherwise reallocated without keeping contents.
    void resize(int nx_, int ny_, int nz_) {
        if (nx_ == nx && ny_ == ny && nz_ == nz && (data || cell_count() == 0)) return;
        release();
        allocate(nx_, ny_, nz_);
    }
    void release() {
        delete[] data;
        nx = ny = nz = 0;
        data = nullptr;
    }
    void copy_from(const T* src) { std::memcpy(data, src, cell_count() * sizeof(T)); }
    std::size_t index(int i, int j, int k) const { return (static_cast<std::size_t>(i) * ny + j) * nz + k; }
    T& at(int i, int j, int k) { return data[index(i, j, k)]; }
    const T& at(int i, int j, int k) const { return data[index(i, j, k)]; }
};

using ByteArray3D = Grid3D<std::uint8_t>;
using IntArray3D = Grid3D<std::int32_t>;

}  // namespace lumenfold
