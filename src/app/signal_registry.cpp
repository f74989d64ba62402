#include "app/signal_registry.h"

#include <cassert>

namespace lumenfold {

SignalRegistry::~SignalRegistry() {
    for (int i = 0; i < count_; ++i) delete items_[i];
    delete[] items_;
}

void SignalRegistry::append(SignalData* s) {
    assert(s);
    if (count_ >= capacity_) {
        int grown = 2 * capacity_ + 1;
        SignalData** fresh = new SignalData*[static_cast<std::size_t>(grown)];
        for (int i = 0; i < count_; ++i) fresh[i] = items_[i];
        delete[] items_;
        items_ = fresh;
        capacity_ = grown;
    }
    items_[count_++] = s;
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

}  // namespace lumenfold
