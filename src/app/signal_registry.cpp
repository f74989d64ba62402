/*
 * Keeps the owned signals in a hand-grown pointer array, with the step texts in a vector at the
 * same indices, and builds the panels' text from them. Appending and removing change both
 * containers together, because the shown name looks a step up by signal index. The text methods
 * fetch through the bounds-checked lookup first, so an index outside the range yields empty text.
 * The descriptions are computed from the signal on every call, so they follow a signal changed in
 * place.
 */
#include "app/signal_registry.h"

#include <cassert>
#include <cstdio>

namespace lumenfold {

SignalRegistry::~SignalRegistry() {
    for (int i = 0; i < count_; ++i) delete items_[i];
    delete[] items_;
}

void SignalRegistry::append(SignalData* s, const std::string& step) {
    assert(s);
    // The + 1 lets the first append grow from 0 slots to 1; with 3 of 3 used, the fourth gets 7.
    // Only the pointers are copied, so signal addresses borrowed elsewhere stay valid.
    if (count_ >= capacity_) {
        int grown = 2 * capacity_ + 1;
        SignalData** fresh = new SignalData*[static_cast<std::size_t>(grown)];
        for (int i = 0; i < count_; ++i) fresh[i] = items_[i];
        delete[] items_;
        items_ = fresh;
        capacity_ = grown;
    }
    items_[count_++] = s;
    steps_.push_back(step);
}

bool SignalRegistry::remove(int index) {
    if (index < 0 || index >= count_) return false;
    delete items_[index];
    // Later signals move down one, so indices kept by a caller go stale: removing 1 of 4 turns 2
    // and 3 into 1 and 2. Capacity stays, and the leftover last slot is out of reach once count_
    // drops.
    for (int i = index; i + 1 < count_; ++i) items_[i] = items_[i + 1];
    --count_;
    steps_.erase(steps_.begin() + index);
    return true;
}

int SignalRegistry::index_of(const SignalData* s) const {
    for (int i = 0; i < count_; ++i)
        if (items_[i] == s) return i;
    return -1;
}

SignalData* SignalRegistry::at(int index) const {
    if (index < 0 || index >= count_) return nullptr;
    return items_[index];
}

Text SignalRegistry::name_at(int index) const {
    SignalData* s = at(index);
    return s ? s->name : Text();
}

Text SignalRegistry::line_at(int index) const {
    SignalData* s = at(index);
    if (!s) return Text();
    Text line = s->type_tag();
    line.append("  :  ");
    line.append(s->name);
    return line;
}

namespace {
std::string number(float v) {
    char buf[32];
    // Four significant digits: 0.99994 prints as 0.9999, and 1234567 as 1.235e+06.
    std::snprintf(buf, sizeof buf, "%.4g", static_cast<double>(v));
    return buf;
}
std::string span(float lo, float hi) { return number(lo) + " ... " + number(hi); }
std::string trimmed(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    // Text of blanks alone gives npos, which must be caught before the length is computed. For "
    // ab " a is 2 and b is 3, so two characters are kept.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
}  // namespace

std::string SignalRegistry::shown_name_at(int index) const {
    SignalData* s = at(index);
    if (!s) return std::string();
    std::string name = trimmed(s->name.c_str());
    return name.empty() ? steps_[static_cast<std::size_t>(index)] : name;
}

std::string SignalRegistry::describe_at(int index) const {
    SignalData* s = at(index);
    if (!s) return std::string();
    std::string line = std::string(s->type_tag().c_str()) + "  :  " + shown_name_at(index);
    std::string size, range;
    float lo = 0, hi = 0;
    // The first matching cast wins, so Ftn3DLocal is tried before Ftn3D; in the other order, an
    // object that is both would lose its band range.
    if (auto* f = dynamic_cast<Ftn1D*>(s)) {
        size = std::to_string(f->mesh.nx);
        f->y_range(lo, hi);
        range = span(lo, hi);
    } else if (auto* f2 = dynamic_cast<Ftn2D*>(s)) {
        size = std::to_string(f2->mesh.nx) + " x " + std::to_string(f2->mesh.ny);
        f2->z_range(lo, hi);
        range = span(lo, hi);
    } else if (auto* local = dynamic_cast<Ftn3DLocal*>(s)) {
        size = std::to_string(local->mesh.nx) + " x " + std::to_string(local->mesh.ny) + " x " +
               std::to_string(local->mesh.nz);
        local->tagged_range(lo, hi);
        // A low end above the high end means that no band was found.
        range = lo <= hi ? span(lo, hi) + " in the band" : std::string("no band");
    } else if (auto* f3 = dynamic_cast<Ftn3D*>(s)) {
        size = std::to_string(f3->mesh.nx) + " x " + std::to_string(f3->mesh.ny) + " x " + std::to_string(f3->mesh.nz);
        f3->value_range(lo, hi);
        range = span(lo, hi);
    } else if (auto* v2 = dynamic_cast<Vf2D*>(s)) {
        size = std::to_string(v2->mesh.nx) + " x " + std::to_string(v2->mesh.ny);
        range = "|v| <= " + number(v2->max_length());
    } else if (auto* v3 = dynamic_cast<Vf3D*>(s)) {
        size = std::to_string(v3->mesh.nx) + " x " + std::to_string(v3->mesh.ny) + " x " + std::to_string(v3->mesh.nz);
        range = "|v| <= " + number(v3->max_length());
    } else if (auto* p2 = dynamic_cast<Pts2D*>(s)) {
        size = std::to_string(p2->points.count) + " points";
    } else if (auto* p3 = dynamic_cast<Pts3D*>(s)) {
        size = std::to_string(p3->points.count) + " points";
    }
    // Point sets have no range and an unlisted type has neither part, so empty parts are dropped
    // along with their separator.
    if (!size.empty()) line += "  |  " + size;
    if (!range.empty()) line += "  |  " + range;
    return line;
}

std::string SignalRegistry::box_at(int index) const {
    SignalData* s = at(index);
    if (!s) return std::string();
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
    s->x_range(x0, x1);
    s->y_range(y0, y1);
    // A curve's y range is its values', not a mesh axis.
    if (dynamic_cast<Ftn1D*>(s)) return "x " + span(x0, x1);
    std::string box = "x " + span(x0, x1) + "   y " + span(y0, y1);
    // Only these spatial types add a z part; other signals stop at x and y.
    if (dynamic_cast<Ftn3D*>(s) || dynamic_cast<Vf3D*>(s) || dynamic_cast<Pts3D*>(s)) {
        s->z_range(z0, z1);
        box += "   z " + span(z0, z1);
    }
    return box;
}

}  // namespace lumenfold
