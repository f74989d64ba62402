// SignalRegistry: every signal the processors have produced, in the order they were
// added. It owns them; the view and the panels hold plain pointers. Nothing is ever
// removed: the registry is emptied only when it is destroyed. The pointer array grows to
// 2 x capacity + 1 slots (0, 1, 3, 7, 15, ...).
#pragma once

#include "model/signals.h"
#include "model/text.h"

namespace lumenfold {

class SignalRegistry {
public:
    SignalRegistry() = default;
    SignalRegistry(const SignalRegistry&) = delete;
    SignalRegistry& operator=(const SignalRegistry&) = delete;
    ~SignalRegistry();

    // Takes ownership of `s` (must not be null).
    void append(SignalData* s);
    int count() const { return count_; }
    int capacity() const { return capacity_; }
    // Null outside 0 .. count - 1.
    SignalData* at(int index) const;
    // A copy of the name, or an empty Text outside the range.
    Text name_at(int index) const;
    // "Ftn2D  :  sin(x*y)": the type tag, two blanks, a colon, two blanks, the name.
    Text line_at(int index) const;

private:
    int capacity_ = 0;
    int count_ = 0;
    SignalData** items_ = nullptr;
};

}  // namespace lumenfold
