// SignalRegistry: every signal the processors have produced, in the order they were
// added. It owns them; the view and the panels hold plain pointers. A signal leaves it
// only when the user deletes it (which frees it) or when the registry is destroyed. The
// pointer array grows to 2 x capacity + 1 slots (0, 1, 3, 7, 15, ...).
//
// Each entry may carry the step that made it ("distance", "level"), which the Signals
// list shows for a signal that has no name of its own.
#pragma once

#include "model/signals.h"
#include "model/text.h"

#include <string>
#include <vector>

namespace lumenfold {

class SignalRegistry {
public:
    SignalRegistry() = default;
    SignalRegistry(const SignalRegistry&) = delete;
    SignalRegistry& operator=(const SignalRegistry&) = delete;
    ~SignalRegistry();

    // Takes ownership of `s` (must not be null); `step` names the step that made it.
    void append(SignalData* s, const std::string& step = std::string());
    // Deletes the signal at `index` (freeing its memory) and closes the gap; false
    // outside the range. Whoever borrowed it must have let it go.
    bool remove(int index);
    // The index of `s`, -1 when it is not held.
    int index_of(const SignalData* s) const;
    int count() const { return count_; }
    int capacity() const { return capacity_; }
    // Null outside 0 .. count - 1.
    SignalData* at(int index) const;
    // A copy of the name, or an empty Text outside the range.
    Text name_at(int index) const;
    // "Ftn2D  :  sin(x*y)": the type tag, two blanks, a colon, two blanks, the name.
    Text line_at(int index) const;
    // The name as the list shows it: the name without its surrounding blanks, or the step
    // that made the signal when it has no name.
    std::string shown_name_at(int index) const;
    // The Signals list's line: "Ftn2D  :  sin(x*y)  |  61 x 61  |  -0.9999 ... 0.9999",
    // the kind, the shown name, the mesh size (or the point count) and the value range
    // (for vector fields the longest vector).
    std::string describe_at(int index) const;
    // The mesh box, "x -3 ... 3   y -3 ... 3" (the points' box for a point set).
    std::string box_at(int index) const;

private:
    int capacity_ = 0;
    int count_ = 0;
    SignalData** items_ = nullptr;
    std::vector<std::string> steps_;  // parallel to items_
};

}  // namespace lumenfold
