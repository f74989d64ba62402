// One way for a panel to run a step of the core. The step runs under the wait cursor; any
// error of the core's family (model/errors.h), running out of memory, or any other
// standard exception ends it, and the panel is handed the message to show instead of an
// exception crossing Qt's event loop.
#pragma once

#include "app/ui_helpers.h"
#include "model/errors.h"

#include <QString>

#include <exception>
#include <new>
#include <optional>
#include <utility>

class QWidget;

namespace lumenfold {

// Runs step(); the message of its failure, or nothing when it ran through. out_of_memory
// is the message when an allocation fails (it names what could not be made).
template <class Step>
std::optional<QString> step_failure(const QString& out_of_memory, Step&& step) {
    try {
        WaitCursor wait;
        step();
    } catch (const Error& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

// Runs step() as above; a failure is shown in the panel's message box. True when it ran through.
template <class Step>
bool run_step(QWidget* panel, const QString& out_of_memory, Step&& step) {
    std::optional<QString> why = step_failure(out_of_memory, std::forward<Step>(step));
    if (why) show_message(panel, *why);
    return !why;
}

}  // namespace lumenfold
