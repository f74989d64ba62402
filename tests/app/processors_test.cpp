// The three processor panels driven like a user: typing, pressing buttons, reading the
// "Signals" list and the view, switching processors and restarting.
#include "gui_fixture.h"

#include "model/function_file.h"
#include "processors/function_w.h"
#include "processors/interpolation3d_w.h"
#include "processors/interpolation_w.h"
#include "app/profile.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCursor>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace lumenfold::testing {
namespace {

// Runs `open`, which should bring up a file chooser, and picks `file` in it and accepts, as
// a user would. False when no chooser came.
bool pick_in_chooser(const QString& file, const std::function<void()>& open) {
    // A modal chooser keeps `open` from returning until it is closed, so the answer has to come
    // from a timer that fires inside the chooser's own event loop.
    QTimer picker;
    bool seen = false;
    QObject::connect(&picker, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Ticks that arrive before the chooser is up do nothing. Once it has been answered, `seen`
        // keeps later ticks from selecting the file a second time while the accept is still
        // queued.
        if (!d || seen) return;
        seen = true;
        d->selectFile(file);
        // The accept is queued so that it runs after this slot has returned, and it is called by
        // name because it is not a public member of QFileDialog.
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    picker.start(20);
    open();
    picker.stop();
    return seen;
}

// Helpers for the expression panel. The widgets are looked up by name at each call and not kept,
// so the helpers still find the current ones after a restart or a change of processor.
class FunctionPanel : public Gui {
protected:
    QPlainTextEdit* expr() const { return child<QPlainTextEdit>("expression"); }
    QString status() const { return edit("status")->text(); }
    // Fills one mesh row; axis "x" reaches the fields x_from, x_to and x_size. The values are
    // passed as text so that a test can also type what is no number, such as "" or "abc".
    void mesh(const char* axis, const QString& from, const QString& to, const QString& size) {
        QString a = QString::fromLatin1(axis);
        type(edit((a + "_from").toLatin1()), from);
        type(edit((a + "_to").toLatin1()), to);
        type(edit((a + "_size").toLatin1()), size);
    }
};

TEST_F(FunctionPanel, ParseGenerateAndShowASurface) {
    type(expr(), "sin(x*y)");
    press(button("parse"));
    EXPECT_EQ(status(), "Parsing OK!");
    // The text uses x and y, so the parse must open those two rows and leave the z row closed.
    EXPECT_TRUE(edit("y_from")->isEnabled());
    EXPECT_FALSE(edit("z_from")->isEnabled());
    EXPECT_TRUE(edit("x_from")->isEnabled());
    mesh("x", "-3", "3", "31");
    mesh("y", "-3", "3", "31");
    press(button("generate"));
    EXPECT_EQ(status(), "Generating data OK!");
    EXPECT_EQ(signal_heads(), QStringList({"Ftn2D  :  sin(x*y)"}));
    EXPECT_EQ(frame()->current_selection(), 0);
    // Listed, not drawn, until "OpenGL View".
    EXPECT_EQ(view()->ShownCount(), 0);
    press(panel()->view_button());
    ASSERT_EQ(view()->ShownCount(), 1);
    auto* f = dynamic_cast<Ftn2D*>(view()->ShownAt(0));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->mesh.nx, 31);
    // The 31 nodes include both ends of the range, so the step is 6 / 30 = 0.2 and node 30 lies at
    // 3. The last corner therefore holds sin(3 * 3) = sin(9).
    EXPECT_FLOAT_EQ(f->values.at(30, 30), std::sin(9.f));
    QImage img = picture();
    // The pixel counts are lower bounds, so small differences in how the surface is drawn do not
    // matter, while an empty view or one missing a colour fails.
    EXPECT_GT(count_pixels(img, greenish), 500);
    EXPECT_GT(count_pixels(img, reddish), 100);
    EXPECT_GT(count_pixels(img, bluish), 100);
}

// The highest variable in the text decides the kind: "z*z" has neither x nor y and still makes a
// 3D function with all rows open. An upper-case Y is enough to make the text 2D.
TEST_F(FunctionPanel, KindFollowsTheTextAndTheRowsFollowParse) {
    struct Case {
        const char* text;
        const char* tag;
        bool y_row, z_row;
    };
    const Case cases[] = {{"x*x", "Ftn1D", false, false},
                          {"z*z", "Ftn3D", true, true},
                          {"x+Y", "Ftn2D", true, false},
                          {"max(x,y)-z", "Ftn3D", true, true}};
    // The three rows are typed once and serve all the cases; a case of lower dimension leaves the
    // further rows unused.
    mesh("x", "0", "1", "3");
    mesh("y", "0", "1", "3");
    mesh("z", "0", "1", "3");
    for (const Case& c : cases) {
        type(expr(), c.text);
        press(button("parse"));
        EXPECT_EQ(edit("y_size")->isEnabled(), c.y_row) << c.text;
        EXPECT_EQ(edit("z_to")->isEnabled(), c.z_row) << c.text;
        press(button("generate"));
        // Signals pile up from case to case, so the newest line is the one to compare.
        EXPECT_EQ(signal_heads().last(), QString("%1  :  %2").arg(c.tag, c.text));
    }
}

TEST_F(FunctionPanel, ParseErrorAndBadSizesShowAReasonAndMakeNothing) {
    type(expr(), "sin(x");
    press(button("parse"));
    // The wording of the error is left open here; it must differ from the success text and must
    // not be empty.
    EXPECT_NE(status(), "Parsing OK!");
    EXPECT_FALSE(status().isEmpty());
    type(expr(), "x");
    press(button("parse"));
    struct Case {
        const char* size;
        const char* reason;
    };
    // For 0 and -3 a fragment of the reason is enough, while the other sizes must name the axis
    // and what is wrong with the entry. The expression "x" parses, so each refusal comes from the
    // size alone.
    for (Case c : {Case{"0", "node"}, Case{"-3", "node"}, Case{"1", "the X mesh size 1 draws nothing"},
                   Case{"", "the X mesh size is empty"}, Case{"abc", "the X mesh size 'abc' is not a number"}}) {
        mesh("x", "0", "1", c.size);
        press(button("generate"));
        EXPECT_NE(status(), "Generating data OK!") << c.size;
        EXPECT_TRUE(status().contains(c.reason)) << status().toStdString();
    }
    // A number that reads well but asks for far too many nodes must be refused with a reason, not
    // attempted.
    mesh("x", "0", "1", "1e12");
    press(button("generate"));
    EXPECT_NE(status(), "Generating data OK!");
    // Checked after all the refused sizes, so it covers the whole loop as well as the huge mesh.
    EXPECT_EQ(frame()->signal_count(), 0);
    // A fractional size is cut, not rounded: 10.9 gives 10 nodes and not 11.
    mesh("x", "0", "1", "10.9");
    press(button("generate"));
    ASSERT_EQ(frame()->signal_count(), 1);
    EXPECT_EQ(static_cast<Ftn1D*>(frame()->signal_at(0))->mesh.nx, 10);
}

TEST_F(FunctionPanel, GenerateSamplesTheTextInTheField) {
    mesh("x", "0", "1", "3");
    // Reads node 2 of the newest signal. With three nodes on 0 to 1 that is x = 1, so the expected
    // value is the expression at 1. The cast holds because the texts sampled here use x alone; a
    // 2D text would need another type.
    auto last_value = [&] {
        return static_cast<Ftn1D*>(frame()->signal_at(frame()->signal_count() - 1))->values.at(2);
    };
    // Edited after a parse: the new text is parsed and sampled.
    type(expr(), "x");
    press(button("parse"));
    type(expr(), "2*x+1");
    // No parse is pressed after the edit. Sampling the earlier parse of "x" would give 1 at the
    // last node, while the new text gives 2 * 1 + 1 = 3.
    press(button("generate"));
    EXPECT_EQ(status(), "Generating data OK!");
    ASSERT_EQ(frame()->signal_count(), 1);
    EXPECT_EQ(signal_heads().last(), "Ftn1D  :  2*x+1");
    EXPECT_EQ(last_value(), 3.0f);
    // Restored at start and never parsed.
    restart();
    mesh("x", "0", "1", "3");
    EXPECT_EQ(expr()->toPlainText(), "2*x+1");
    press(button("generate"));
    // The count is 1 and not 2: the expression comes back after a restart, but the signals made
    // before it do not.
    ASSERT_EQ(frame()->signal_count(), 1);
    EXPECT_EQ(last_value(), 3.0f);
    // Loaded from a file.
    QTemporaryDir dir;
    write_function_file(dir.filePath("f.fun").toStdString(), "x*5");
    // Calls the panel's loader directly, which leaves the file dialog out; the cast needs the
    // expression panel to be the current processor.
    ASSERT_TRUE(static_cast<FunctionW*>(processor())->load_file(dir.filePath("f.fun")));
    press(button("generate"));
    ASSERT_EQ(frame()->signal_count(), 2);
    EXPECT_EQ(signal_heads().last(), "Ftn1D  :  x*5");
    EXPECT_EQ(last_value(), 5.0f);
    // A failed parse, pressed again or typed and never parsed, shows its reason and makes nothing.
    for (bool parse_first : {true, false}) {
        // The last good text was "x*5". Falling back to it here would add a third signal, which
        // the unchanged count of 2 rules out.
        type(expr(), "sin(x");
        if (parse_first) press(button("parse"));
        press(button("generate"));
        EXPECT_TRUE(status().contains("unbalanced parenthesis")) << status().toStdString();
        EXPECT_EQ(frame()->signal_count(), 2);
    }
    // Names read as numbers keep their meaning but are pointed out; a misspelt function
    // is named as typed.
    struct Case {
        const char* text;
        const char* status;
    };
    // The two numeric readings still count as a successful parse, with a note for each name in the
    // order of the text. The comparison is on the start of the status, so more words may follow.
    for (Case c : {Case{"pi*x", "Parsing OK: 'pi' is read as the number 0"},
                   Case{"e^x+X", "Parsing OK: 'e' is read as the number 0; 'X' is read as the number 0"},
                   Case{"sni(x)", "Parse error: 'sni' is not a function"},
                   Case{"sinn(x)+1", "Parse error: 'sinn' is not a function"}}) {
        type(expr(), c.text);
        press(button("parse"));
        EXPECT_TRUE(status().startsWith(c.status)) << c.text << ": " << status().toStdString();
    }
    type(expr(), "pi+x");
    press(button("generate"));
    EXPECT_EQ(status(), "Generating data OK!");
    // With pi read as 0 the last node gives 0 + 1 = 1; a value near 4.14 would mean that pi had
    // been taken as the constant.
    EXPECT_EQ(last_value(), 1.0f);
}

TEST_F(FunctionPanel, SaveAndLoadThroughTheFileDialogs) {
    QTemporaryDir dir;
    // The current directory belongs to the whole process and the dialogs change it, so it is
    // remembered here and put back at the end of the test.
    QString old_cwd = QDir::currentPath();
    // Starting outside `dir` gives the later check on the current directory its meaning: it can
    // hold only if the save moved it there.
    QDir::setCurrent(QDir::tempPath());
    // Answers the next file dialog with `file`, as a user typing the name and pressing OK.
    auto with_dialog = [&](const QString& file, const std::function<void()>& act) {
        bool answered = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dlg || answered) return;
            answered = true;
            // The filter is checked while the dialog is still open, for both the save and the
            // load.
            EXPECT_TRUE(dlg->nameFilters().join(";").contains("function Files (*.fun)"));
            dlg->selectFile(file);
            QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
        });
        watcher.start(20);
        act();
        watcher.stop();
        EXPECT_TRUE(answered);
    };
    type(expr(), "exp(x)");
    // A real Return key makes a second line in the editor; the saved file is then expected to hold
    // that break as "\r\n".
    QTest::keyClick(expr(), Qt::Key_Return);
    QTest::keyClicks(expr(), "+y");
    with_dialog(dir.filePath("first"), [&] { press(button("save")); });
    // The default extension is added and the folder becomes the current directory.
    EXPECT_EQ(QDir(QDir::currentPath()).canonicalPath(), QDir(dir.path()).canonicalPath());
    ASSERT_TRUE(QFile::exists(dir.filePath("first.fun")));
    EXPECT_EQ(read_function_file(dir.filePath("first.fun").toStdString()), "exp(x)\r\n+y");

    write_function_file(dir.filePath("second.fun").toStdString(), "cos(y)");
    // Text that differs from the file shows that the load replaces what is in the field.
    type(expr(), "unsaved");
    with_dialog(dir.filePath("second.fun"), [&] { press(button("load")); });
    EXPECT_EQ(expr()->toPlainText(), "cos(y)");

    // A broken file leaves the expression as it was and says what is wrong.
    QFile bad(dir.filePath("bad.fun"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("\x20sh", 3);
    bad.close();
    // The bare file name works because the dialogs above have made `dir` the current directory.
    // The box's text is handed back by answer_box, so both the refusal and its message can be
    // checked.
    QString message = answer_box([&] { EXPECT_FALSE(static_cast<FunctionW*>(processor())->load_file("bad.fun")); });
    EXPECT_TRUE(message.contains("bad.fun")) << message.toStdString();
    EXPECT_EQ(expr()->toPlainText(), "cos(y)");
    message = answer_box([&] { static_cast<FunctionW*>(processor())->save_file(dir.filePath("no/such/dir/x.fun")); });
    EXPECT_FALSE(message.isEmpty());

    // A save that cannot be completed (here the file-size limit) keeps the older file as
    // it was and leaves nothing else in the folder.
    write_function_file(dir.filePath("old.fun").toStdString(), "sin(x)");
    // Hidden files are listed too, so a temporary file with a leading dot left behind by the
    // failed save would show up in the comparison.
    const QStringList files_before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Just the soft limit is lowered. The hard limit stays as it was, so the process can raise the
    // soft one again without special rights.
    rlimit small = saved;
    small.rlim_cur = 4;  // the panel's expression, "cos(y)", takes 7 bytes
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    message =
        answer_box([&] { EXPECT_FALSE(static_cast<FunctionW*>(processor())->save_file(dir.filePath("old.fun"))); });
    // The limit holds for every file the process writes, so it is lifted right after the failed
    // save, before later steps write files of their own.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(message.contains("old.fun: cannot write the file: the file-size limit")) << message.toStdString();
    EXPECT_EQ(read_function_file(dir.filePath("old.fun").toStdString()), "sin(x)");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files_before);

    // Texts longer than the profile keeps are refused when loaded or typed, not dropped at
    // the next start.
    const QString kept = expr()->toPlainText();
    // 70000 characters are 4464 over the limit of 65536.
    write_function_file(dir.filePath("long.fun").toStdString(), std::string(70000, 'x'));
    message =
        answer_box([&] { EXPECT_FALSE(static_cast<FunctionW*>(processor())->load_file(dir.filePath("long.fun"))); });
    EXPECT_TRUE(message.contains("long.fun: the expression has 70000 characters; at most 65536 are kept"))
        << message.toStdString();
    EXPECT_EQ(expr()->toPlainText(), kept);
    expr()->moveCursor(QTextCursor::End);
    // The insertion arrives as one change, and it is refused as a whole: the field goes back to
    // the earlier text and does not keep the part that would have fitted.
    expr()->insertPlainText(QString(70000, QChar('y')));  // as a paste
    EXPECT_EQ(expr()->toPlainText(), kept);
    EXPECT_TRUE(edit("status")->text().contains("limited to 65536 characters")) << edit("status")->text().toStdString();
    QDir::setCurrent(old_cwd);
}

TEST_F(FunctionPanel, FieldsSurviveSwitchingProcessorsAndRestarting) {
    type(expr(), "x*y");
    mesh("x", "-1", "1", "11");
    mesh("y", "-2", "2", "12");
    mesh("z", "0", "5", "13");
    // Leaving the panel and coming back must bring the fields along within one run; the restart
    // below then tests what was stored.
    choose_processor(1);
    choose_processor(0);
    EXPECT_EQ(expr()->toPlainText(), "x*y");
    EXPECT_EQ(edit("y_to")->text(), "2");
    restart();
    EXPECT_EQ(expr()->toPlainText(), "x*y");
    EXPECT_EQ(edit("x_from")->text(), "-1");
    EXPECT_EQ(edit("y_size")->text(), "12");
    // The z row is kept as well, although "x*y" has no use for it.
    EXPECT_EQ(edit("z_size")->text(), "13");
    // Reads the settings directly, past the panel, which pins the stored key names: renaming the
    // group or a key would lose the fields users have already saved.
    QSettings s("Lumenfold", "Lumenfold");
    EXPECT_EQ(s.value("Function2D/expression").toString(), "x*y");
    EXPECT_EQ(s.value("Function2D/z_to").toString(), "5");
}

using Interpolation2D = Gui;

TEST_F(Interpolation2D, FiveStepsListAndDrawTheirSignals) {
    choose_processor(1);
    EXPECT_EQ(child<QComboBox>("point_set")->currentText(), "Triangle 2D");
    // The later steps are locked at the start, since each works on the result of an earlier one.
    EXPECT_FALSE(button("generate_distance")->isEnabled());
    EXPECT_FALSE(button("initialize_level")->isEnabled());
    EXPECT_FALSE(button("evolve")->isEnabled());
    EXPECT_FALSE(button("reinitialize")->isEnabled());
    press(button("load_points"));
    EXPECT_EQ(signal_heads(), QStringList({"Pts2D  :  Triangle 2D"}));
    EXPECT_EQ(view()->ShownCount(), 1);
    type(edit("x_from"), "-2");
    type(edit("x_to"), "2");
    type(edit("x_size"), "41");
    type(edit("y_from"), "-1");
    type(edit("y_to"), "3");
    type(edit("y_size"), "41");
    press(button("generate_distance"));
    // One press adds two signals, the distance and its gradient, and both are drawn along with the
    // points.
    EXPECT_EQ(signal_heads(), QStringList({"Pts2D  :  Triangle 2D", "Ftn2D  :  distance", "Vf2D  :  gradient"}));
    EXPECT_EQ(view()->ShownCount(), 3);
    press(button("initialize_level"));
    ASSERT_EQ(frame()->signal_count(), 4);
    ASSERT_EQ(view()->ShownCount(), 3);
    // The count of drawn signals stays at 3 because the level function takes the place of the
    // distance: signal 1 leaves the view while it stays in the list.
    EXPECT_EQ(view()->ShownAt(0), frame()->signal_at(0));
    EXPECT_EQ(view()->ShownAt(1), frame()->signal_at(2));
    EXPECT_EQ(view()->ShownAt(2), frame()->signal_at(3));
    auto* level = static_cast<Ftn2D*>(frame()->signal_at(3));
    // Negative outside the reconstructed curve, positive inside.
    EXPECT_LT(level->values.at(0, 0), 0.f);
    // Both axes have a step of 4 / 40 = 0.1, so node (20, 15) lies at x = -2 + 2 = 0 and y = -1 +
    // 1.5 = 0.5, inside the triangle. Node (0, 0) is the corner (-2, -1) of the box.
    EXPECT_GT(level->values.at(20, 15), 0.f);
    QImage img = picture();
    EXPECT_GT(count_pixels(img, greenish) + count_pixels(img, bluish) + count_pixels(img, reddish), 1000);
    // Evolve and Reinitialize change the level function in place; the view and the list
    // line follow each step at once.
    const QString line_initialized = signal_lines().at(3);
    const QImage initialized = img;
    float before = level->values.at(20, 15);
    press(button("evolve"));
    // `level` still points at signal 3: evolving rewrites its values and does not replace the
    // object.
    EXPECT_NE(level->values.at(20, 15), before);
    EXPECT_EQ(view()->ShownAt(2), level);
    const QImage evolved = picture();
    EXPECT_NE(evolved, initialized);
    for (int n = 0; n < 10; ++n) press(button("evolve"));
    const QImage evolved_more = picture();
    EXPECT_NE(evolved_more, evolved);
    press(button("reinitialize"));
    EXPECT_EQ(frame()->signal_count(), 4);
    EXPECT_NE(picture(), evolved_more);
    float lo = 0, hi = 0;
    level->z_range(lo, hi);
    // The format must match the one the list uses, digit for digit; for example -0.123456 is
    // written as -0.1235.
    const QString range = QString::asprintf("%.4g ... %.4g", static_cast<double>(lo), static_cast<double>(hi));
    EXPECT_NE(signal_lines().at(3), line_initialized);
    EXPECT_TRUE(signal_lines().at(3).endsWith(range))
        << signal_lines().at(3).toStdString() << " / " << range.toStdString();
}

TEST_F(Interpolation2D, SmallMeshShowsAMessageAndMakesNothing) {
    choose_processor(1);
    press(button("load_points"));
    type(edit("x_from"), "-2");
    type(edit("x_to"), "2");
    type(edit("x_size"), "1");
    type(edit("y_from"), "-2");
    type(edit("y_to"), "2");
    type(edit("y_size"), "20");
    QString message = answer_box([&] { press(button("generate_distance")); });
    // One of the two sizes is good, so the single node along x is what stops the step.
    EXPECT_TRUE(message.contains("2 nodes")) << message.toStdString();
    // The one signal left is the point cloud; neither the distance nor the gradient was added.
    EXPECT_EQ(frame()->signal_count(), 1);
    EXPECT_FALSE(button("initialize_level")->isEnabled());
}

TEST_F(Interpolation2D, InitializeAfterOpenGLViewSkipsTheRemovalAndFieldsPersist) {
    choose_processor(1);
    child<QComboBox>("point_set")->setCurrentIndex(1);
    press(button("load_points"));
    EXPECT_EQ(signal_heads().first(), "Pts2D  :  Rectangle 2D");
    // The two arrays run in parallel, field name and typed value at the same index, and serve
    // again after the restart.
    const char* names[] = {"x_from", "x_to", "x_size", "y_from", "y_to", "y_size"};
    const char* values[] = {"-2", "2", "21", "-2", "2", "21"};
    for (int i = 0; i < 6; ++i) type(edit(names[i]), values[i]);
    press(button("generate_distance"));
    press(panel()->view_button());  // shows the velocity field alone
    ASSERT_EQ(view()->ShownCount(), 1);
    press(button("initialize_level"));
    // The distance is not on view here, so there is nothing to take away: the level function joins
    // the velocity field, 1 + 1 = 2.
    EXPECT_EQ(view()->ShownCount(), 2);
    restart();
    choose_processor(1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(edit(names[i])->text(), values[i]);
    // Unlike the mesh fields, the choice of point set is not kept: it was 1 before the restart and
    // is back at 0.
    EXPECT_EQ(child<QComboBox>("point_set")->currentIndex(), 0);
}

TEST_F(Interpolation2D, TheChooserLoadsA2DCloudFileAndRefuses3DOnes) {
    QTemporaryDir dir;
    choose_processor(1);
    // NumPy's default float64, Fortran order: an ellipse of 64 points.
    const int n = 64;
    // Fortran order stores column by column: the 64 x values first, then the 64 y values, so point
    // p is at p and n + p.
    std::vector<double> columns(2 * n);
    for (int p = 0; p < n; ++p) {
        columns[p] = 0.8 * std::cos(p * 0.1);
        columns[n + p] = 0.5 * std::sin(p * 0.1) + 0.25;
    }
    const QString npy = dir.filePath("ellipse.npy");
    {
        // The 10 bytes before this text, the text and its newline must together fill a multiple of
        // 64. The dictionary has 59 characters, so it is padded to 117 and the newline makes 118,
        // for 128 in all.
        QByteArray h = "{'descr': '<f8', 'fortran_order': True, 'shape': (64, 2), }";
        while ((10 + h.size() + 1) % 64) h += ' ';
        h += '\n';
        QFile f(npy);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is given because the bytes end in a zero, which would otherwise be taken as
        // the end of the string.
        f.write(QByteArray("\x93NUMPY\x01\x00", 8));
        // The header length goes low byte first: 118 is written as 0x76, 0x00.
        const char len[2] = {static_cast<char>(h.size() & 0xff), static_cast<char>(h.size() >> 8)};
        f.write(len, 2);
        f.write(h);
        f.write(reinterpret_cast<const char*>(columns.data()), static_cast<qint64>(columns.size() * 8));
    }
    ASSERT_TRUE(pick_in_chooser(npy, [&] { press(button("choose_points")); }))
        << "the \u2026 button opens a file chooser";
    ASSERT_EQ(frame()->signal_count(), 1);
    auto* pts = dynamic_cast<Pts2D*>(frame()->signal_at(0));
    ASSERT_TRUE(pts);
    EXPECT_STREQ(pts->name.c_str(), "ellipse");
    ASSERT_EQ(pts->points.count, n);
    for (int p = 0; p < n; ++p) {
        // Exact equality is right here, since narrowing each double to float is the one change a
        // coordinate goes through.
        EXPECT_EQ(pts->points.data[p].x, static_cast<float>(columns[p])) << p;
        EXPECT_EQ(pts->points.data[p].y, static_cast<float>(columns[n + p])) << p;
    }
    EXPECT_EQ(view()->ShownCount(), 1);
    EXPECT_TRUE(button("generate_distance")->isEnabled());
    EXPECT_EQ(QSettings("Lumenfold", "Lumenfold").value("InterpolationW/points_file").toString(), npy);
    // A 3D cloud (text with a header) is refused with the reason; nothing is added.
    QFile csv(dir.filePath("solid.csv"));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("x,y,z\n0,0,0\n1,0,0\n0,1,1\n");
    csv.close();
    auto* panel2d = static_cast<InterpolationW*>(processor());
    const QString message = answer_box([&] { EXPECT_FALSE(panel2d->LoadPointsFrom(csv.fileName())); });
    EXPECT_TRUE(message.contains("solid.csv") && message.contains("3D points")) << message.toStdString();
    // The ellipse loaded before is still the one signal; the refused file neither adds to it nor
    // removes it.
    EXPECT_EQ(frame()->signal_count(), 1);
}

// Runs each test of the 3D panel in a temporary folder of its own, because the sample button looks
// for dinosaur.pts in the current directory.
class Interpolation3D : public Gui {
protected:
    void SetUp() override {
        // The base set-up comes first, since choosing a processor needs the window it makes.
        Gui::SetUp();
        old_cwd = QDir::currentPath();
        QDir::setCurrent(dir.path());
        choose_processor(2);
    }
    void TearDown() override {
        // The folder is left before `dir` is destroyed, so the process does not stand in a
        // directory that is being removed.
        QDir::setCurrent(old_cwd);
        Gui::TearDown();
    }
    void write_cloud(int count) {
        Vec3Array pts;
        make_cloud("dinosaur", count, 1, pts);
        write_point_file(dir.filePath("dinosaur.pts").toStdString(), pts.data, pts.count);
    }
    void type_mesh(const QString& from, const QString& to, const QString& size) {
        for (const char* a : {"x", "y", "z"}) {
            QString axis = QString::fromLatin1(a);
            type(edit((axis + "_from").toLatin1()), from);
            type(edit((axis + "_to").toLatin1()), to);
            type(edit((axis + "_size").toLatin1()), size);
        }
    }
    QTemporaryDir dir;
    QString old_cwd;
};

TEST_F(Interpolation3D, LoadDistanceTaggingShowTheCloudAndTheSurface) {
    write_cloud(3000);
    EXPECT_FALSE(button("generate_distance")->isEnabled());
    press(button("load_points"));
    EXPECT_EQ(signal_heads(), QStringList({"Pts3D  :  dinosaur"}));
    EXPECT_TRUE(view()->scene().m_b_equal_scale);
    ASSERT_EQ(view()->ShownCount(), 1);
    EXPECT_GT(count_pixels(picture(), grey), 300);

    type_mesh("-1.1", "1.1", "23");
    // A timed step lists its result only after its timing box has been closed.
    int listed_while_open = -1;
    auto count_lines = [&] { listed_while_open = panel()->signal_list()->count(); };
    QString dist = answer_box([&] { press(button("generate_distance")); }, count_lines);
    EXPECT_TRUE(QRegularExpression("^time for dist : -?\\d+$").match(dist).hasMatch()) << dist.toStdString();
    // While the box is open the list holds the points alone; the distance is added after it
    // closes.
    EXPECT_EQ(listed_while_open, 1);
    EXPECT_EQ(frame()->current_selection(), 1);
    EXPECT_EQ(view()->ShownCount(), 2);
    QString tag = answer_box([&] { press(button("fast_tagging")); }, count_lines);
    EXPECT_EQ(listed_while_open, 2);
    EXPECT_TRUE(QRegularExpression("^time for tagging : -?\\d+$").match(tag).hasMatch()) << tag.toStdString();
    EXPECT_EQ(signal_heads(), QStringList({"Pts3D  :  dinosaur", "Ftn3DLocal  :  distance", "Ftn3DLocal  :  signed"}));
    ASSERT_EQ(view()->ShownCount(), 2);
    // The signed function has replaced the distance next to the points, so two signals are drawn
    // though three are listed.
    EXPECT_EQ(view()->ShownAt(1), frame()->signal_at(2));
    // The zero isosurface of the band, lit and coloured: many pixels neither white nor grey.
    QImage img = picture();
    int surface = count_pixels(img, [](QRgb c) { return !white(c) && !grey(c); });
    EXPECT_GT(surface, 2000);
    ASSERT_TRUE(button("evolve")->isEnabled());
    // Evolve and Reinitialize change the signed function in place: the list and its
    // selection stay as they are, so "OpenGL View" still shows the signed function.
    auto* signed_fn = static_cast<Ftn3DLocal*>(frame()->signal_at(2));
    // A copy is needed because evolving overwrites the values where they are; a pointer would
    // compare the new values with themselves.
    std::vector<float> before(signed_fn->values.data, signed_fn->values.data + signed_fn->values.cell_count());
    // The view follows each step at once: the surface drawn is the one of the new values.
    QImage tagged = picture();
    press(button("evolve"));
    EXPECT_FALSE(std::equal(before.begin(), before.end(), signed_fn->values.data));
    QImage evolved = picture();
    EXPECT_NE(evolved, tagged);
    const QString line_evolved = signal_lines().at(2);
    press(button("evolve"));
    press(button("reinitialize"));
    EXPECT_NE(picture(), evolved);
    float lo = 0, hi = 0;
    // The range covers the tagged cells alone, to match the "in the band" figures at the end of
    // the list line.
    signed_fn->tagged_range(lo, hi);
    EXPECT_NE(signal_lines().at(2), line_evolved);
    EXPECT_TRUE(signal_lines().at(2).endsWith(
        QString::asprintf("%.4g ... %.4g in the band", static_cast<double>(lo), static_cast<double>(hi))))
        << signal_lines().at(2).toStdString();
    EXPECT_EQ(frame()->signal_count(), 3);
    EXPECT_EQ(frame()->current_selection(), 2);
    press(panel()->view_button());
    ASSERT_EQ(view()->ShownCount(), 1);
    EXPECT_EQ(view()->ShownAt(0), signed_fn);
}

TEST_F(Interpolation3D, AMeshBoxThatCutsTheCloudIsReportedAndStillRuns) {
    write_cloud(2000);
    press(button("load_points"));
    type_mesh("-0.5", "0.5", "21");
    QString dist = answer_box([&] { press(button("generate_distance")); });
    // (2000 points are sparse for this mesh: the warning about holes may follow.)
    const QRegularExpression told(
        "^time for dist : -?\\d+\n(\\d+) of 2000 points lie outside the mesh box; "
        "the surface is open there(\nthe points leave holes of up to [^\n]*)?$");
    const QRegularExpressionMatch m = told.match(dist);
    ASSERT_TRUE(m.hasMatch()) << dist.toStdString();
    // Group 1 is the number of points outside the box. The exact count depends on the cloud, so
    // the test asks for more than 100 of the 2000.
    EXPECT_GT(m.captured(1).toInt(), 100);
    EXPECT_EQ(frame()->signal_count(), 2);  // made all the same
    EXPECT_TRUE(button("fast_tagging")->isEnabled());
}

TEST_F(Interpolation3D, MissingOrShortFileNamesTheFileAndRegistersNothing) {
    QString message = answer_box([&] { press(button("load_points")); });
    EXPECT_TRUE(message.contains("dinosaur.pts")) << message.toStdString();
    EXPECT_EQ(frame()->signal_count(), 0);
    write_cloud(10);
    QFile f(dir.filePath("dinosaur.pts"));
    // Cuts the file to its first 4 bytes and five points of 12 bytes each, though ten were
    // written, so the points end too early.
    ASSERT_TRUE(f.resize(4 + 12 * 5));
    message = answer_box([&] { press(button("load_points")); });
    EXPECT_TRUE(message.contains("dinosaur.pts")) << message.toStdString();
    EXPECT_EQ(frame()->signal_count(), 0);
    EXPECT_FALSE(button("generate_distance")->isEnabled());
}

TEST_F(Interpolation3D, MissingSampleNamesTheFolderItLookedIn) {
    // No cloud has been written in this test, and SetUp has made the empty temporary folder the
    // current one.
    const QString message = answer_box([&] { press(button("load_points")); });
    EXPECT_TRUE(message.contains(QDir::currentPath())) << message.toStdString();
}

TEST_F(Interpolation3D, TheChooserLoadsAnyFormatAndIsRemembered) {
    // A PLY cloud (binary, with colours) in another folder, named after the file.
    Vec3Array pts;
    make_cloud("torus", 500, 2, pts);
    QDir(dir.path()).mkdir("elsewhere");
    const QString ply = dir.filePath("elsewhere/ring.ply");
    {
        QFile f(ply);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 500\nproperty float x\n"
                       "property float y\nproperty float z\nproperty uchar red\nend_header\n"));
        // Each vertex takes 13 bytes, three floats and one colour byte. A loader that stepped by
        // 12 would go wrong from the second point on.
        for (int p = 0; p < pts.count; ++p) {
            f.write(reinterpret_cast<const char*>(&pts[p]), 12);
            f.write("\x07", 1);
        }
    }
    auto* panel3d = static_cast<Interpolation3DW*>(processor());
    ASSERT_TRUE(pick_in_chooser(ply, [&] { press(button("choose_points")); }))
        << "the \u2026 button opens a file chooser";
    ASSERT_EQ(signal_lines().size(), 1);
    EXPECT_TRUE(signal_lines()[0].startsWith("Pts3D  :  ring  ")) << signal_lines()[0].toStdString();
    EXPECT_STREQ(frame()->signal_at(0)->name.c_str(), "ring");
    ASSERT_NE(panel3d->steps().points(), nullptr);
    ASSERT_EQ(panel3d->steps().points()->points.count, 500);
    // Compared byte for byte: binary floats must arrive unchanged, without any scaling or shift.
    EXPECT_EQ(std::memcmp(panel3d->steps().points()->points.data, pts.data, 500 * sizeof(Vec3)), 0);
    EXPECT_TRUE(button("generate_distance")->isEnabled());
    EXPECT_EQ(Profile::get_string("Interpolation3DW", "points_file"), ply);
    // A file in no format read: the message says what it looks like, nothing is registered.
    QFile png(dir.filePath("picture.png"));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    // The eight signature bytes are followed by zeros, so the file is told by its start and not by
    // a readable picture.
    png.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(16, '\0'));
    png.close();
    const QString message = answer_box([&] { EXPECT_FALSE(panel3d->LoadPointsFrom(png.fileName())); });
    EXPECT_TRUE(message.contains("looks like a PNG picture")) << message.toStdString();
    EXPECT_EQ(frame()->signal_count(), 1);
}

TEST_F(Interpolation3D, SmallMeshIsRefusedAndFieldsPersist) {
    write_cloud(200);
    press(button("load_points"));
    // Every axis has one node, which the step refuses; the same values must still be in the fields
    // after the change of processor.
    type_mesh("-1", "1", "1");
    QString message = answer_box([&] { press(button("generate_distance")); });
    EXPECT_TRUE(message.contains("2 nodes")) << message.toStdString();
    EXPECT_EQ(frame()->signal_count(), 1);
    EXPECT_FALSE(button("fast_tagging")->isEnabled());
    choose_processor(0);
    // Coming back builds a new panel: its fields are filled from what was kept, but the cloud
    // loaded earlier no longer counts.
    choose_processor(2);
    EXPECT_EQ(edit("z_size")->text(), "1");
    EXPECT_EQ(edit("y_from")->text(), "-1");
    // A new panel starts with no stage done.
    EXPECT_FALSE(button("generate_distance")->isEnabled());
}

}  // namespace
}  // namespace lumenfold::testing
