// The min-heap of the distance march: the array-backed binary heap of model/heaps.h with
// exactly its sift rules (a new entry never passes a parent of equal key; on the way down
// equal children prefer the right one), so entries pop in the same order, ties included.
// Keys must not be NaN. Internal to the 2D level-set layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenfold::levelset2d_detail {

struct MarchEntry {
    std::int32_t i, j;
    float key;
};

class MarchHeap2D {
public:
    bool empty() const { return a_.empty(); }
    std::size_t size() const { return a_.size(); }
    void reserve(std::size_t n) { a_.reserve(n); }
    void clear() { a_.clear(); }
    void release() { std::vector<MarchEntry>().swap(a_); }

    void push(MarchEntry e) {
        std::size_t n = a_.size();
        a_.push_back(e);
        MarchEntry* b = a_.data();
        while (n > 0) {
            const std::size_t p = (n - 1) / 2;
            if (!(b[p].key > e.key)) break;
            b[n] = b[p];
            n = p;
        }
        b[n] = e;
    }

    // The top-down rule places the last entry at the first node of the path of preferred
    // children whose child is not smaller. Along that path keys never decrease, so the
    // same node is found by walking the hole down to a leaf without comparing against the
    // moving entry (no unpredictable branch) and then climbing back while the entry above
    // is not smaller than it.
    MarchEntry pop() {
        MarchEntry* b = a_.data();
        const MarchEntry top = b[0];
        const MarchEntry moving = a_.back();
        a_.pop_back();
        const std::size_t len = a_.size();
        if (len == 0) return top;
        std::size_t i = 0, c = 1;
        while (c < len) {
            if (c + 1 < len) c += static_cast<std::size_t>(b[c + 1].key <= b[c].key);
            b[i] = b[c];
            i = c;
            c = 2 * i + 1;
        }
        while (i > 0) {
            const std::size_t p = (i - 1) / 2;
            if (!(b[p].key >= moving.key)) break;
            b[i] = b[p];
            i = p;
        }
        b[i] = moving;
        return top;
    }

private:
    std::vector<MarchEntry> a_;
};

}  // namespace lumenfold::levelset2d_detail
