// Long steps off the user-interface thread. A panel hands the step to run_in_background,
// which runs it on a worker thread while the window goes on painting and turning: the
// control panel (processor choice, panel buttons and fields, the Signals list, "OpenGL
// View") and the menus that read signals are disabled, the view keeps its compiled
// picture (rebuilds wait until the step is over), and after half a second a progress
// dialog titled "Lumenfold: <step>" shows the step's progress with a Cancel button.
//
// The step receives a WorkContext whose interrupter is a StepProgress: the numerics ask it
// every few thousand nodes and throw Cancelled once Cancel was pressed, so a step stops
// within a fraction of a second. A step that finishes although Cancel was pressed (in a
// last part that asks no more) counts as cancelled too. Either way the caller registers
// nothing; steps that change a signal in place keep a Snapshot and put it back.
#pragma once

#include "model/signals.h"
#include "model/work_context.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

namespace lumenfold {

class MainFrame;

// What the dialog shows and what its Cancel button sets; safe from any thread (the
// numerics may ask from several threads of their pool at once).
class StepProgress : public Interrupter {
public:
    void start(const char* name) override;
    void end() override {}
    bool wasInterrupted(int percent) override;

    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }
    // The last percent reported (0 ... 100), -1 while none is known.
    int percent() const { return percent_.load(); }
    // Parts of the work begun so far (each march, flood or sweep that starts counts one).
    int parts() const { return parts_.load(); }
    // The name the current part started with, empty when it gave none.
    std::string part_name() const;
    // How many times the numerics asked.
    std::int64_t checks() const { return checks_.load(); }

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<int> percent_{-1};
    std::atomic<int> parts_{0};
    std::atomic<std::int64_t> checks_{0};
    mutable std::mutex name_mutex_;
    std::string name_;
};

enum class StepOutcome { done, cancelled, failed };

// Runs work(ctx) on a worker thread as described above and returns once it has ended.
// A failure (an error of the core's family, too little memory, any standard exception)
// is shown in the panel's message box, as run_step does; `out_of_memory` is the message
// when an allocation fails. `step` names the step in the dialog's title.
StepOutcome run_in_background(QWidget* panel, MainFrame* frame, const QString& step, const QString& out_of_memory,
                              const std::function<void(const WorkContext&)>& work);

// The same for a panel that shows its failures in a status field (FunctionW): the
// failure's message is handed back in `failure` instead of a message box.
StepOutcome run_in_background(MainFrame* frame, const QString& step, const QString& out_of_memory,
                              const std::function<void(const WorkContext&)>& work, QString& failure);

// The values (and for a band function the tags) of a signal, kept to be put back when a
// step that changes it in place does not run through.
class Snapshot {
public:
    explicit Snapshot(SignalData* s);
    // Puts the kept cells back into the signal.
    void restore() const;

private:
    SignalData* signal_;
    std::vector<float> values_;
    std::vector<std::uint8_t> tags_;
    std::uint8_t boundary_kind_ = 0;
};

// Test hooks, 0 for none: a delay (ms) added after every interrupter check, so that tests
// can watch a small step run for a while; and a wait (ms) of a step that has run through
// before it reports back (Cancel ends it), so that tests can press Cancel after the work.
void set_step_delay_for_testing(int ms);
void set_step_hold_for_testing(int ms);

}  // namespace lumenfold
