/*
 * Builds the panel's point sets by index; the lookup by name only finds the index and hands over,
 * so both give the same points.
 */
#include "levelset2d/point_sets.h"

#include <cstring>

namespace lumenfold {

std::unique_ptr<Pts2D> make_point_set(int index) {
    auto p = std::make_unique<Pts2D>();
    auto add = [&](float x, float y) {
        Vec2 v;
        v.set(x, y);
        p->points.push_back(v);
    };
    if (index == 0) {
        p->name = "Triangle 2D";
        add(1.0f, 0.0f);
        add(-1.0f, 0.0f);
        add(0.0f, 1.732f);
    } else if (index == 1) {
        p->name = "Rectangle 2D";
        add(1.0f, 1.0f);
        add(-1.0f, 1.0f);
        add(-1.0f, -1.0f);
        add(1.0f, -1.0f);
    } else {
        return nullptr;
    }
    return p;
}

std::unique_ptr<Pts2D> make_point_set(const char* name) {
    if (!name) return nullptr;
    // The position in point_set_names must match the index branches above: "Rectangle 2D" is found
    // at k = 1 and built there.
    for (int k = 0; k < point_set_count; ++k)
        if (std::strcmp(name, point_set_names[k]) == 0) return make_point_set(k);
    return nullptr;
}

}  // namespace lumenfold
