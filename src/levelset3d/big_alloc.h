// Internal: allocation of the large grids of the 3D marches. The marches visit their
// grids in heap order, all over a band or the whole grid, so they ask the kernel for
// transparent huge pages (fewer page faults, far fewer TLB misses), and the arrays every
// cell of which is about to be written are allocated without the zero fill (each cell is
// still written before anyone reads it).
#pragma once

#include "model/arrays.h"
#include "model/huge_pages.h"

#include <cstddef>
#include <cstdint>

namespace lumenfold::detail {

using lumenfold::advise_huge_pages;

// As a.allocate(nx, ny, nz), but the cells are left for the caller to write, every one.
void allocate_for_overwrite(PaddedArray3D& a, int nx, int ny, int nz);
// As a.resize(nx, ny, nz) into fresh cells, left for the caller to write, every one.
void allocate_for_overwrite(ByteArray3D& a, int nx, int ny, int nz);

// A zero-filled buffer of trivially copyable T from the kernel (anonymous mapping), with
// huge pages advised; for working arrays that live as long as one computation.
template <class T>
class HugeBuffer {
public:
    HugeBuffer() = default;
    explicit HugeBuffer(std::size_t n) { reset(n); }
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;
    ~HugeBuffer() { release(); }
    void reset(std::size_t n) {
        release();
        data_ = static_cast<T*>(map_zeroed(n * sizeof(T)));
        n_ = n;
    }
    void release() {
        if (data_) unmap(data_, n_ * sizeof(T));
        data_ = nullptr;
        n_ = 0;
    }
    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return n_; }
    T& operator[](std::size_t i) { return data_[i]; }

private:
    static void* map_zeroed(std::size_t bytes);
    static void unmap(void* p, std::size_t bytes);
    T* data_ = nullptr;
    std::size_t n_ = 0;
};

void* map_zeroed_bytes(std::size_t bytes);
void unmap_bytes(void* p, std::size_t bytes);
template <class T>
void* HugeBuffer<T>::map_zeroed(std::size_t bytes) {
    return map_zeroed_bytes(bytes);
}
template <class T>
void HugeBuffer<T>::unmap(void* p, std::size_t bytes) {
    unmap_bytes(p, bytes);
}

}  // namespace lumenfold::detail
