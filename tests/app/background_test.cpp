// Long steps as a user meets them: the step runs behind a progress dialog titled
// "Lumenfold: <step>" while the window goes on painting and turning; the panels and the
// Signals list wait; Cancel stops the step, registers nothing and puts a signal changed
// in place back as it was; a step that runs through gives what the same call gives
// without a window.
#include "gui_fixture.h"

#include "levelset2d/interpolation_steps.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"
#include "processors/background_step.h"

#include <QDir>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace lumenfold::testing {
namespace {

// What a watcher saw while a step ran.
struct Seen {
    bool dialog = false;        // the progress dialog was up
    QString title;              // its title
    bool panel_enabled = true;  // any of the watched controls was enabled once the dialog was up
    int paints_before = 0, paints_during = 0;
    QImage before, turned;   // the view before the step and after a turn during it
    bool cancelled = false;  // the watcher pressed Cancel
};

class Background : public Gui {
protected:
    void TearDown() override {
        set_step_delay_for_testing(0);
        set_step_hold_for_testing(0);
        Gui::TearDown();
    }
    QProgressDialog* progress() const { return frame()->findChild<QProgressDialog*>("step_progress"); }

    // Presses `b` (which returns once the step has ended) while a watcher looks every 20 ms:
    // once the dialog is up it notes what it shows and whether `controls` are enabled,
    // turns the view with the "Left" preset and reads its pixels back, then presses
    // Cancel when `cancel` is set.
    Seen press_and_watch(QPushButton* b, const std::vector<QWidget*>& controls, bool cancel) {
        Seen seen;
        seen.before = picture();
        seen.paints_before = view()->paint_count();
        bool turned = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QProgressDialog* d = progress();
            if (!d || !d->isVisible()) return;
            seen.dialog = true;
            seen.title = d->windowTitle();
            if (!turned) {
                turned = true;
                seen.panel_enabled = false;
                for (QWidget* w : controls) seen.panel_enabled = seen.panel_enabled || w->isEnabled();
                menu(ID_ROT_LEFT);
                seen.turned = picture();
                seen.paints_during = view()->paint_count();
                return;
            }
            if (cancel && !seen.cancelled) {
                seen.cancelled = true;
                QTest::mouseClick(d->findChild<QPushButton*>(), Qt::LeftButton);
            }
        });
        watcher.start(20);
        press(b);
        watcher.stop();
        return seen;
    }

    void mesh2d(const QString& size) {
        for (auto [name, value] : {std::pair{"x_from", "-2"}, {"x_to", "2"}, {"y_from", "-1"}, {"y_to", "3"}})
            type(edit(name), value);
        type(edit("x_size"), size);
        type(edit("y_size"), size);
    }
};

TEST_F(Background, DistanceRunsBehindTheDialogWhileTheViewTurnsAndGivesTheSameNumbers) {
    choose_processor(1);
    press(button("load_points"));
    mesh2d("601");
    // The step, done, waits before it reports back, so that a small mesh runs for a while.
    set_step_hold_for_testing(2500);
    QWidget* list = panel()->signal_list();
    Seen seen = press_and_watch(
        button("generate_distance"),
        {list, panel()->processor_combo(), panel()->view_button(), button("load_points"), edit("x_size")}, false);
    set_step_hold_for_testing(0);
    EXPECT_TRUE(seen.dialog);
    EXPECT_EQ(seen.title, "Lumenfold: Generate distance function");
    EXPECT_FALSE(seen.panel_enabled);
    // The window painted during the step, and the turn is in its pixels.
    EXPECT_GT(seen.paints_during, seen.paints_before);
    EXPECT_NE(seen.turned, seen.before);
    // Afterwards: the dialog is gone, the panel usable, the results listed.
    EXPECT_FALSE(progress() && progress()->isVisible());
    EXPECT_TRUE(list->isEnabled());
    EXPECT_TRUE(button("initialize_level")->isEnabled());
    ASSERT_EQ(frame()->signal_count(), 3);
    // The numbers are those of the same call without a window, bit for bit.
    auto* points = static_cast<Pts2D*>(frame()->signal_at(0));
    DistanceSignals direct = generate_distance_function(*points, static_cast<Ftn2D*>(frame()->signal_at(1))->mesh).made;
    auto* made = static_cast<Ftn2D*>(frame()->signal_at(1));
    ASSERT_EQ(made->values.cell_count(), direct.distance->values.cell_count());
    EXPECT_TRUE(
        std::equal(made->values.data, made->values.data + made->values.cell_count(), direct.distance->values.data));
}

TEST_F(Background, TheDialogShowsTheRealProgressOfTheStepAndCloses) {
    choose_processor(1);
    press(button("load_points"));
    mesh2d("601");
    // Each question of the march to its interrupter waits a little: the step takes seconds.
    set_step_delay_for_testing(15);
    std::vector<int> values;
    bool busy_bar_only = true;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QProgressDialog* d = progress();
        if (!d || !d->isVisible()) return;
        if (d->maximum() == 100) busy_bar_only = false;
        if (d->maximum() == 100 && (values.empty() || values.back() != d->value())) values.push_back(d->value());
    });
    watcher.start(20);
    press(button("generate_distance"));
    watcher.stop();
    set_step_delay_for_testing(0);
    EXPECT_FALSE(busy_bar_only);
    // The bar moved through the middle, not only from 0 to 100.
    const auto inside = std::count_if(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; });
    EXPECT_GE(inside, 3) << values.size() << " values seen";
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GE(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), 3);
    // Then it closes, and the step's results are there.
    EXPECT_FALSE(progress() && progress()->isVisible());
    EXPECT_EQ(frame()->signal_count(), 3);
}

TEST_F(Background, CancelRegistersNothingAndPutsAnInPlaceChangeBack) {
    choose_processor(1);
    press(button("load_points"));
    mesh2d("401");
    press(button("generate_distance"));
    const QStringList lines = signal_lines();
    ASSERT_EQ(lines.size(), 3);

    // A new level function: cancelled, nothing listed and the panel as before.
    set_step_hold_for_testing(2500);
    Seen seen = press_and_watch(button("initialize_level"), {panel()->signal_list()}, true);
    EXPECT_TRUE(seen.cancelled);
    EXPECT_EQ(signal_lines(), lines);
    EXPECT_EQ(frame()->signal_count(), 3);
    EXPECT_FALSE(button("evolve")->isEnabled());
    EXPECT_TRUE(button("initialize_level")->isEnabled());

    // Reinitialize changes the level function in place: after Cancel it holds its values
    // bit for bit, and the list reads as before.
    set_step_hold_for_testing(0);
    press(button("initialize_level"));
    ASSERT_EQ(frame()->signal_count(), 4);
    auto* level = static_cast<Ftn2D*>(frame()->signal_at(3));
    const std::vector<float> kept(level->values.data, level->values.data + level->values.cell_count());
    const QStringList four = signal_lines();
    set_step_hold_for_testing(2500);
    seen = press_and_watch(button("reinitialize"), {panel()->signal_list(), button("evolve")}, true);
    EXPECT_TRUE(seen.cancelled);
    EXPECT_EQ(seen.title, "Lumenfold: Reinitialize");
    EXPECT_FALSE(seen.panel_enabled);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), level->values.data));
    EXPECT_EQ(signal_lines(), four);
    EXPECT_TRUE(button("evolve")->isEnabled());
}

TEST_F(Background, GenerateDataCancelledLeavesThePanelAndTheListAsTheyWere) {
    choose_processor(0);
    type(child<QPlainTextEdit>("expression"), "sin(x*y*z)");
    press(button("parse"));
    for (const char* axis : {"x", "y", "z"}) {
        const QString a = QString::fromLatin1(axis);
        type(edit((a + "_from").toLatin1()), "-2");
        type(edit((a + "_to").toLatin1()), "2");
        type(edit((a + "_size").toLatin1()), "120");
    }
    const QString status = edit("status")->text();
    set_step_hold_for_testing(2500);
    Seen seen = press_and_watch(button("generate"), {panel()->signal_list(), button("parse")}, true);
    EXPECT_TRUE(seen.dialog);
    EXPECT_EQ(seen.title, "Lumenfold: Generate Data");
    EXPECT_FALSE(seen.panel_enabled);
    EXPECT_TRUE(seen.cancelled);
    EXPECT_EQ(frame()->signal_count(), 0);
    EXPECT_EQ(edit("status")->text(), status);
    // Pressed again without Cancel it makes the function.
    set_step_hold_for_testing(0);
    press(button("generate"));
    EXPECT_EQ(frame()->signal_count(), 1);
    EXPECT_EQ(edit("status")->text(), "Generating data OK!");
}

// A large picture is recorded as a step of its own ("Drawing the picture"): the view goes
// on painting and turning the picture it had, Cancel leaves nothing shown, and a picture
// drawn with fewer nodes than its mesh has says so in the status line.
class Drawing : public Background {
protected:
    void TearDown() override {
        GLView::set_background_nodes_for_testing(1'000'000);
        Background::TearDown();
    }
    Ftn2D* add_saddle(int n) {
        auto* f = new Ftn2D();
        Mesh2D m(n, n, -1.f, 1.f, -1.f, 1.f, 0);
        f->reset(m);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) f->values.at(i, j) = m.coord_x(i) * m.coord_y(j);
        f->name = "x*y";
        frame()->add_signal(f);
        return f;
    }
    QString status() const { return frame()->statusBar()->currentMessage(); }
};

TEST_F(Drawing, ALargePictureIsDrawnBehindTheDialogWhileTheViewTurns) {
    // Every picture above 1000 nodes is large here, and each question of the drawing to
    // its interrupter waits, so that a 401 x 401 surface takes about two seconds.
    GLView::set_background_nodes_for_testing(1000);
    add_saddle(401);
    set_step_delay_for_testing(150);
    const int builds = view()->build_count();
    Seen seen = press_and_watch(panel()->view_button(), {panel()->signal_list(), panel()->processor_combo()}, false);
    set_step_delay_for_testing(0);
    EXPECT_TRUE(seen.dialog);
    EXPECT_EQ(seen.title, "Lumenfold: Drawing the picture");
    EXPECT_FALSE(seen.panel_enabled);
    EXPECT_GT(seen.paints_during, seen.paints_before);
    EXPECT_NE(seen.turned, seen.before);
    EXPECT_FALSE(progress() && progress()->isVisible());
    EXPECT_TRUE(panel()->signal_list()->isEnabled());
    EXPECT_EQ(view()->build_count(), builds + 1);
    EXPECT_EQ(view()->ShownCount(), 1);
    menu(ID_ROT_TOP);
    EXPECT_GT(count_pixels(picture(), greenish), 1000);
    EXPECT_EQ(view()->picture_note(), "");
}

TEST_F(Drawing, CancelledDrawingShowsNothingAndSaysSo) {
    GLView::set_background_nodes_for_testing(1000);
    add_saddle(401);
    const QStringList lines = signal_lines();
    set_step_delay_for_testing(150);
    Seen seen = press_and_watch(panel()->view_button(), {panel()->signal_list()}, true);
    set_step_delay_for_testing(0);
    EXPECT_TRUE(seen.cancelled);
    EXPECT_FALSE(progress() && progress()->isVisible());
    // The signal stays listed; the view shows only its box and the status line says why.
    EXPECT_EQ(signal_lines(), lines);
    EXPECT_EQ(view()->ShownCount(), 0);
    EXPECT_TRUE(view()->picture_note().startsWith("Drawing cancelled")) << view()->picture_note().toStdString();
    EXPECT_EQ(status(), view()->picture_note());
    // (Green is only the triad's y axis now; the surface gave thousands of pixels.)
    EXPECT_LT(count_pixels(picture(), greenish), 100);
    // Shown again without Cancel, it is drawn and the note goes.
    press(panel()->view_button());
    EXPECT_EQ(view()->ShownCount(), 1);
    EXPECT_GT(count_pixels(picture(), greenish), 1000);
    EXPECT_EQ(status(), "");
}

TEST_F(Drawing, APictureAboveTheNodeBudgetSaysHowItIsDrawn) {
    view()->scene().m_n_node_budget = 2500;
    add_saddle(201);
    press(panel()->view_button());
    EXPECT_EQ(status(), "surface 201 x 201 drawn at every 5th node (41 x 41)");
    EXPECT_GT(count_pixels(picture(), greenish), 1000);
    // A picture drawn whole takes the note away; a message of someone else stays.
    add_saddle(21);
    press(panel()->view_button());
    EXPECT_EQ(status(), "");
    frame()->statusBar()->showMessage("other");
    add_saddle(31);
    press(panel()->view_button());
    EXPECT_EQ(status(), "other");
}

class Background3D : public Background {
protected:
    void SetUp() override {
        Background::SetUp();
        old_cwd = QDir::currentPath();
        QDir::setCurrent(dir.path());
        Vec3Array pts;
        make_cloud("dinosaur", 3000, 1, pts);
        write_point_file(dir.filePath("dinosaur.pts").toStdString(), pts.data, pts.count);
        choose_processor(2);
    }
    void TearDown() override {
        QDir::setCurrent(old_cwd);
        Background::TearDown();
    }
    QTemporaryDir dir;
    QString old_cwd;
};

TEST_F(Background3D, EvolveCancelledKeepsTheSignedFunctionAndItsTags) {
    press(button("load_points"));
    for (const char* a : {"x", "y", "z"}) {
        const QString axis = QString::fromLatin1(a);
        type(edit((axis + "_from").toLatin1()), "-1.1");
        type(edit((axis + "_to").toLatin1()), "1.1");
        type(edit((axis + "_size").toLatin1()), "31");
    }
    answer_box([&] { press(button("generate_distance")); });
    answer_box([&] { press(button("fast_tagging")); });
    ASSERT_EQ(frame()->signal_count(), 3);
    auto* signed_fn = static_cast<Ftn3DLocal*>(frame()->signal_at(2));
    const std::vector<float> values(signed_fn->values.data, signed_fn->values.data + signed_fn->values.cell_count());
    const std::vector<std::uint8_t> tags(signed_fn->tags.data, signed_fn->tags.data + signed_fn->tags.cell_count());
    const QStringList lines = signal_lines();
    const QImage before = picture();

    for (const char* step : {"evolve", "reinitialize"}) {
        set_step_hold_for_testing(2500);
        Seen seen = press_and_watch(button(step), {panel()->signal_list(), button("fast_tagging")}, true);
        EXPECT_TRUE(seen.cancelled) << step;
        EXPECT_FALSE(seen.panel_enabled) << step;
        EXPECT_TRUE(std::equal(values.begin(), values.end(), signed_fn->values.data)) << step;
        EXPECT_TRUE(std::equal(tags.begin(), tags.end(), signed_fn->tags.data)) << step;
        EXPECT_EQ(signal_lines(), lines) << step;
    }
    // Back at the old angles the picture is the one from before the presses.
    menu(ID_ROT_TOP);
    EXPECT_EQ(picture(), before);

    // Run through, Evolve changes the function and the picture follows.
    set_step_hold_for_testing(0);
    press(button("evolve"));
    EXPECT_FALSE(std::equal(values.begin(), values.end(), signed_fn->values.data));
    EXPECT_NE(picture(), before);
}

TEST_F(Background, CloseDuringAStepStopsItFirst) {
    choose_processor(1);
    press(button("load_points"));
    mesh2d("401");
    set_step_hold_for_testing(2500);
    bool asked = false;
    QTimer::singleShot(700, [&] {
        asked = true;
        frame()->close();
        // The window stays until the step has stopped.
        EXPECT_TRUE(frame()->isVisible());
    });
    press(button("generate_distance"));
    EXPECT_TRUE(asked);
    EXPECT_EQ(frame()->signal_count(), 1);
    QTest::qWait(50);
    EXPECT_FALSE(frame()->isVisible());
}

}  // namespace
}  // namespace lumenfold::testing

namespace lumenfold::testing {
namespace {

TEST_F(Background3D, ACancelInTheDiagnosticsOrAfterTheWorkRegistersNothing) {
    press(button("load_points"));
    for (const char* a : {"x", "y", "z"}) {
        const QString axis = QString::fromLatin1(a);
        type(edit((axis + "_from").toLatin1()), "-1.1");
        type(edit((axis + "_to").toLatin1()), "1.1");
        type(edit((axis + "_size").toLatin1()), "31");
    }
    ASSERT_EQ(frame()->signal_count(), 1);
    const QStringList lines = signal_lines();

    // While the holes between the samples are measured (after the distance is done): each
    // question waits a second, so that part lasts a second or more whatever the threads.
    set_step_delay_for_testing(1000);
    bool in_diagnostics = false, box = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box = true;  // the step ran through: its timing box
            m->accept();
            return;
        }
        QProgressDialog* d = progress();
        if (in_diagnostics || !d || !d->isVisible() || !d->labelText().contains("widest hole")) return;
        in_diagnostics = true;
        QTest::mouseClick(d->findChild<QPushButton*>(), Qt::LeftButton);
    });
    watcher.start(10);
    press(button("generate_distance"));
    watcher.stop();
    set_step_delay_for_testing(0);
    EXPECT_TRUE(in_diagnostics);
    EXPECT_FALSE(box);
    EXPECT_EQ(frame()->signal_count(), 1);
    EXPECT_EQ(signal_lines(), lines);
    EXPECT_FALSE(button("fast_tagging")->isEnabled());

    // After all of the work, while the step waits to report back.
    set_step_hold_for_testing(2500);
    Seen seen = press_and_watch(button("generate_distance"), {panel()->signal_list()}, true);
    set_step_hold_for_testing(0);
    EXPECT_TRUE(seen.cancelled);
    EXPECT_EQ(frame()->signal_count(), 1);
    EXPECT_EQ(signal_lines(), lines);
    EXPECT_FALSE(button("fast_tagging")->isEnabled());

    // The distance run through; then Fast Tagging cancelled after its work: the signed
    // function is not listed, and the steps still tag that distance when pressed again.
    answer_box([&] { press(button("generate_distance")); });
    ASSERT_EQ(frame()->signal_count(), 2);
    const QStringList two = signal_lines();
    set_step_hold_for_testing(2500);
    seen = press_and_watch(button("fast_tagging"), {panel()->signal_list()}, true);
    set_step_hold_for_testing(0);
    EXPECT_TRUE(seen.cancelled);
    EXPECT_EQ(signal_lines(), two);
    EXPECT_FALSE(button("evolve")->isEnabled());
    answer_box([&] { press(button("fast_tagging")); });
    EXPECT_EQ(frame()->signal_count(), 3);
    EXPECT_TRUE(button("evolve")->isEnabled());
}

}  // namespace
}  // namespace lumenfold::testing
