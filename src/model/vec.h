// Two- and three-component float vectors, their growable arrays (capacities 0, 1, 3, 7, ...)
// and the node grids of vector fields.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

namespace lumenfold {

// Must stay trivially copyable, because the containers below move elements with memcpy; the same
// holds for Vec3.
struct Vec2 {
    float x = 0, y = 0;
    void zero() { x = y = 0; }
    void set(float x_, float y_) {
        x = x_;
        y = y_;
    }
    void scale(float f) {
        x *= f;
        y *= f;
    }
    float length() const { return std::sqrt(x * x + y * y); }
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    void zero() { x = y = z = 0; }
    void set(float x_, float y_, float z_) {
        x = x_;
        y = y_;
        z = z_;
    }
    Vec3& operator-=(const Vec3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Vec3& operator+=(const Vec3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vec3& operator/=(float f) {
        x /= f;
        y /= f;
        z /= f;
        return *this;
    }
    float length() const { return std::sqrt(x * x + y * y + z * z); }
    // a x b divided by its length when that is positive; the zero vector otherwise.
    static Vec3 normalized_cross(const Vec3& a, const Vec3& b) {
        // For a = (2, 0, 0) and b = (0, 3, 0) this is (0, 0, 6), which the division by its length
        // 6 turns into (0, 0, 1).
        Vec3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        float l = c.length();
        // A NaN length fails this test as well and gives the zero vector.
        if (l > 0) c /= l;
        else c.zero();
        return c;
    }
};

// Owns data, which is null while capacity is 0. Elements below count are in use, and the index
// operators check no bounds.
template <class V>
struct VecArray {
    int capacity = 0;
    int count = 0;
    V* data = nullptr;

    VecArray() = default;
    VecArray(const VecArray&) = delete;
    VecArray& operator=(const VecArray&) = delete;
    ~VecArray() { release(); }

    // Drops the old contents; the trailing () zeroes the new elements, and a negative size is
    // taken as 0.
    void allocate(int c) {
        release();
        capacity = c > 0 ? c : 0;
        count = 0;
        data = capacity ? new V[static_cast<std::size_t>(capacity)]() : nullptr;
    }
    // Sets count from capacity rather than n, so a negative n leaves an empty array.
    void allocate_filled(int n) {
        allocate(n);
        count = capacity;
    }
    // Does not grow the array: data must already have room for n elements, and src must not
    // overlap it.
    void copy_from(const V* src, int n) {
        count = n;
        if (n > 0) std::memcpy(data, src, static_cast<std::size_t>(n) * sizeof(V));
    }
    void push_back(const V& v) {
        if (count >= capacity) {
            // The + 1 lets growth start from capacity 0. The fourth push finds count and capacity
            // both 3 and moves the elements to a buffer of 7.
            int grown = 2 * capacity + 1;
            V* fresh = new V[static_cast<std::size_t>(grown)]();
            if (count > 0) std::memcpy(fresh, data, static_cast<std::size_t>(count) * sizeof(V));
            delete[] data;
            data = fresh;
            capacity = grown;
        }
        data[count++] = v;
    }
    // When the capacity suffices, contents and count stay as they are; otherwise allocate discards
    // both, so this is no way to grow an array that holds data.
    void reset_capacity(int c) {
        if (capacity < c) allocate(c);
    }
    // May be called repeatedly, since data is null afterwards and deleting null does nothing.
    void release() {
        delete[] data;
        capacity = count = 0;
        data = nullptr;
    }
    V& operator[](int i) { return data[i]; }
    const V& operator[](int i) const { return data[i]; }
};

using Vec2Array = VecArray<Vec2>;
using Vec3Array = VecArray<Vec3>;

// nx*ny vectors, (i, j) at data[i*ny + j]; zeroed at allocation.
template <class V>
struct VecGrid2 {
    int nx = 0, ny = 0;
    V* data = nullptr;

    VecGrid2() = default;
    VecGrid2(const VecGrid2&) = delete;
    VecGrid2& operator=(const VecGrid2&) = delete;
    ~VecGrid2() { release(); }

    // Widened before multiplying: 50000 by 50000 nodes would overflow a 32-bit int.
    std::size_t cell_count() const { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }
    void allocate(int nx_, int ny_) {
        release();
        nx = nx_;
        ny = ny_;
        // With an extent of 0 there is no buffer, yet nx and ny keep the values passed in, so test
        // data before reading nodes.
        data = nx > 0 && ny > 0 ? new V[cell_count()]() : nullptr;
    }
    // Copies as many vectors as the grid holds, so allocate comes first and src must supply that
    // many.
    void copy_from(const V* src) {
        if (cell_count()) std::memcpy(data, src, cell_count() * sizeof(V));
    }
    void release() {
        delete[] data;
        nx = ny = 0;
        data = nullptr;
    }
    // Neighbours in j are adjacent in memory: with ny = 4, node (2, 3) is element 2 * 4 + 3 = 11.
    V& at(int i, int j) { return data[static_cast<std::size_t>(i) * ny + j]; }
    const V& at(int i, int j) const { return data[static_cast<std::size_t>(i) * ny + j]; }
};

using Vec2Grid = VecGrid2<Vec2>;
using Vec3Grid = VecGrid2<Vec3>;  // counts a (nx) and b (ny)

}  // namespace lumenfold
