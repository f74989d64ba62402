#include "processors/background_step.h"

#include "app/control_panel.h"
#include "app/main_frame.h"
#include "app/ui_helpers.h"
#include "model/errors.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <new>
#include <optional>
#include <thread>

namespace lumenfold {

namespace {
std::atomic<int> g_step_delay_ms{0};
std::atomic<int> g_step_hold_ms{0};
// The dialog appears only for a step that is still running after this long.
constexpr int kDialogDelayMs = 500;
// How often the window looks at the worker: its progress and whether it has ended.
constexpr int kPollMs = 15;
}  // namespace

void set_step_delay_for_testing(int ms) { g_step_delay_ms.store(ms); }
void set_step_hold_for_testing(int ms) { g_step_hold_ms.store(ms); }

void StepProgress::start(const char* name) {
    parts_.fetch_add(1);
    percent_.store(-1);
    std::lock_guard<std::mutex> lock(name_mutex_);
    name_ = name ? name : "";
}

bool StepProgress::wasInterrupted(int percent) {
    checks_.fetch_add(1, std::memory_order_relaxed);
    if (percent >= 0) percent_.store(percent, std::memory_order_relaxed);
    if (const int delay = g_step_delay_ms.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return cancelled_.load(std::memory_order_relaxed);
}

std::string StepProgress::part_name() const {
    std::lock_guard<std::mutex> lock(name_mutex_);
    return name_;
}

StepOutcome run_in_background(MainFrame* frame, const QString& step, const QString& out_of_memory,
                              const std::function<void(const WorkContext&)>& work, QString& failure) {
    StepProgress progress;
    const WorkContext ctx = default_context().with(progress);

    // What the worker leaves behind; read by this thread only after `finished` is set.
    std::optional<QString> why;
    bool threw_cancelled = false;
    std::atomic<bool> finished{false};

    frame->begin_step([&progress] { progress.cancel(); });

    QProgressDialog dialog(frame);
    dialog.setObjectName(QStringLiteral("step_progress"));
    dialog.setWindowTitle(QStringLiteral("Lumenfold: ") + step);
    dialog.setLabelText(step + QStringLiteral(" ..."));
    dialog.setRange(0, 100);
    // Shown by the timer below, not by QProgressDialog's own estimate; kept open when a
    // part of the step reaches 100 % and the next one starts from 0.
    dialog.setMinimumDuration(INT_MAX);
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    dialog.setWindowModality(Qt::NonModal);
    // Wide enough for the window manager to show the whole title, with the application's
    // name that the platform adds after it.
    QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
    title_font.setBold(true);
    const QString shown_title =
        dialog.windowTitle() + QStringLiteral(" \u2014 ") + QApplication::applicationDisplayName();
    dialog.setMinimumWidth(std::max(360, QFontMetrics(title_font).horizontalAdvance(shown_title) + 160));
    dialog.reset();
    dialog.hide();
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&progress, &dialog] {
        progress.cancel();
        dialog.setLabelText(QStringLiteral("Cancelling ..."));
    });

    QEventLoop loop;
    std::thread worker([&] {
        try {
            work(ctx);
            // Test hook: the step, done, waits before it reports back; Cancel ends the wait.
            const auto hold = std::chrono::milliseconds(g_step_hold_ms.load());
            const auto until = std::chrono::steady_clock::now() + hold;
            while (std::chrono::steady_clock::now() < until && !progress.cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } catch (const Cancelled&) {
            threw_cancelled = true;
        } catch (const Error& e) {
            why = QString::fromUtf8(e.what());
        } catch (const std::bad_alloc&) {
            why = out_of_memory;
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        } catch (...) {
            why = QStringLiteral("the step failed");
        }
        finished.store(true);
        // Wakes the window at once instead of at its next look (dropped if the loop is gone).
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    int shown_parts = 0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished.load()) {
            loop.quit();
            return;
        }
        if (!dialog.isVisible() && !progress.cancelled() && clock.elapsed() >= kDialogDelayMs) dialog.show();
        if (!dialog.isVisible()) return;
        const int percent = progress.percent();
        if (progress.parts() > 1 && !progress.cancelled() && shown_parts != progress.parts()) {
            shown_parts = progress.parts();
            const std::string part = progress.part_name();
            dialog.setLabelText(part.empty() ? step + QStringLiteral(" ...")
                                             : step + QStringLiteral(": ") + QString::fromStdString(part));
        }
        // -1 (unknown) shows a busy bar.
        if (percent < 0) dialog.setRange(0, 0);
        else {
            if (dialog.maximum() == 0) dialog.setRange(0, 100);
            dialog.setValue(percent);
        }
    });
    poll.start(kPollMs);
    if (!finished.load()) loop.exec();
    poll.stop();
    worker.join();
    dialog.hide();
    frame->end_step();

    if (why) {
        failure = *why;
        return StepOutcome::failed;
    }
    if (threw_cancelled || progress.cancelled()) return StepOutcome::cancelled;
    return StepOutcome::done;
}

StepOutcome run_in_background(QWidget* panel, MainFrame* frame, const QString& step, const QString& out_of_memory,
                              const std::function<void(const WorkContext&)>& work) {
    QString failure;
    const StepOutcome outcome = run_in_background(frame, step, out_of_memory, work, failure);
    if (outcome == StepOutcome::failed) show_message(panel, failure);
    return outcome;
}

std::function<bool(const std::function<void(const WorkContext&)>&)> make_drawing_runner(MainFrame* frame) {
    return [frame](const std::function<void(const WorkContext&)>& work) {
        QString failure;
        const StepOutcome outcome =
            run_in_background(frame, QStringLiteral("Drawing the picture"),
                              QStringLiteral("Not enough memory to draw the picture."), work, failure);
        if (outcome == StepOutcome::failed) show_message(frame, failure);
        return outcome == StepOutcome::done;
    };
}

Snapshot::Snapshot(SignalData* s) : signal_(s) {
    if (auto* f2 = dynamic_cast<Ftn2D*>(s)) {
        values_.assign(f2->values.data, f2->values.data + f2->values.cell_count());
        boundary_kind_ = f2->values.boundary_kind;
    } else if (auto* f3 = dynamic_cast<Ftn3D*>(s)) {
        values_.assign(f3->values.data, f3->values.data + f3->values.cell_count());
        boundary_kind_ = f3->values.boundary_kind;
        if (auto* local = dynamic_cast<Ftn3DLocal*>(s))
            tags_.assign(local->tags.data, local->tags.data + local->tags.cell_count());
    }
}

void Snapshot::restore() const {
    // The steps that change a signal in place keep its mesh, so the cells fit as they were.
    if (auto* f2 = dynamic_cast<Ftn2D*>(signal_)) {
        if (f2->values.cell_count() == values_.size()) f2->values.copy_cells_from(values_.data());
        f2->values.boundary_kind = boundary_kind_;
    } else if (auto* f3 = dynamic_cast<Ftn3D*>(signal_)) {
        if (f3->values.cell_count() == values_.size()) f3->values.copy_cells_from(values_.data());
        f3->values.boundary_kind = boundary_kind_;
        if (auto* local = dynamic_cast<Ftn3DLocal*>(signal_))
            if (local->tags.cell_count() == tags_.size() && !tags_.empty()) local->tags.copy_from(tags_.data());
    }
}

}  // namespace lumenfold
