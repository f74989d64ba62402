// The Signals list as a user meets it: lines that tell the signals apart (kind, name or
// step, mesh size, value range, the mesh box on hover), double-click to show one, and
// Delete (key and context menu) that frees a signal no panel still uses, asking first
// when it is displayed.
#include "gui_fixture.h"

#include <QMenu>

#include <cstdio>

namespace lumenfold::testing {
namespace {

// A curve that notes its own destruction, to see Delete free it.
struct NotedCurve : Ftn1D {
    bool* gone;
    explicit NotedCurve(bool* flag) : gone(flag) {
        reset(Mesh1D(5, 0.f, 1.f, 0));
        for (int j = 0; j < 5; ++j) values.at(j) = static_cast<float>(j);
        name = "noted";
    }
    ~NotedCurve() override { *gone = true; }
};

class Signals : public Gui {
protected:
    void formula(const QString& text, const QString& from, const QString& to, const QString& size) {
        choose_processor(0);
        type(child<QPlainTextEdit>("expression"), text);
        press(button("parse"));
        for (const char* axis : {"x", "y", "z"}) {
            QString a = QString::fromLatin1(axis);
            if (!edit((a + "_from").toLatin1())->isEnabled()) continue;
            type(edit((a + "_from").toLatin1()), from);
            type(edit((a + "_to").toLatin1()), to);
            type(edit((a + "_size").toLatin1()), size);
        }
        press(button("generate"));
    }
    static QString g4(float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.4g", static_cast<double>(v));
        return QString::fromLatin1(buf);
    }
    // Presses Delete on the list's current line while a watcher answers the confirmation
    // (Yes or No) or the refusal; returns the text of the box that came up, if any.
    QString delete_current(QMessageBox::StandardButton answer) {
        QString seen;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->text();
                if (QAbstractButton* b = box->button(answer)) b->click();
                else box->accept();
            }
        });
        watcher.start(20);
        QListWidget* list = panel()->signal_list();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        watcher.stop();
        return seen;
    }
};

TEST_F(Signals, LinesTellTheSignalsApartAndTheTooltipGivesTheBox) {
    formula("sin(x*y)", "-3", "3", "31");
    formula("sin(x*y)", "-1", "1", "11");
    auto* a = static_cast<Ftn2D*>(frame()->signal_at(0));
    auto* b = static_cast<Ftn2D*>(frame()->signal_at(1));
    float lo = 0, hi = 0;
    a->z_range(lo, hi);
    QStringList lines = signal_lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString("Ftn2D  :  sin(x*y)  |  31 x 31  |  %1 ... %2").arg(g4(lo), g4(hi)));
    b->z_range(lo, hi);
    EXPECT_EQ(lines[1], QString("Ftn2D  :  sin(x*y)  |  11 x 11  |  %1 ... %2").arg(g4(lo), g4(hi)));
    EXPECT_NE(lines[0], lines[1]);
    EXPECT_EQ(panel()->signal_list()->item(0)->toolTip(), "x -3 ... 3   y -3 ... 3");

    // The 2D panel's unnamed results carry the step that made them.
    choose_processor(1);
    press(button("load_points"));
    for (auto [name, value] : {std::pair{"x_from", "-2"},
                               {"x_to", "2"},
                               {"x_size", "41"},
                               {"y_from", "-1"},
                               {"y_to", "3"},
                               {"y_size", "21"}})
        type(edit(name), value);
    press(button("generate_distance"));
    press(button("initialize_level"));
    QStringList heads = signal_heads();
    ASSERT_EQ(heads.size(), 6);
    EXPECT_EQ(heads.mid(2),
              QStringList({"Pts2D  :  Triangle 2D", "Ftn2D  :  distance", "Vf2D  :  gradient", "Ftn2D  :  level"}));
    lines = signal_lines();
    EXPECT_TRUE(lines[2].endsWith("  |  3 points")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains("  |  41 x 21  |  ")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].contains("  |  |v| <= ")) << lines[4].toStdString();
    EXPECT_EQ(panel()->signal_list()->item(3)->toolTip(), "x -2 ... 2   y -1 ... 3");
}

TEST_F(Signals, DoubleClickShowsTheLine) {
    formula("x*y", "-1", "1", "5");
    formula("x+y", "-1", "1", "5");
    QListWidget* list = panel()->signal_list();
    QRect r = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    ASSERT_EQ(view()->ShownCount(), 1);
    EXPECT_EQ(view()->ShownAt(0), frame()->signal_at(0));
}

TEST_F(Signals, DeleteFreesAskingWhenShownAndRefusesWhatAPanelStillUses) {
    bool gone = false;
    frame()->add_signal(new NotedCurve(&gone));
    formula("x*y", "-1", "1", "5");
    // Not displayed: deleted at once, and freed.
    panel()->select_line(0);
    EXPECT_TRUE(delete_current(QMessageBox::Yes).isEmpty());
    EXPECT_TRUE(gone);
    ASSERT_EQ(frame()->signal_count(), 1);
    EXPECT_EQ(signal_heads(), QStringList({"Ftn2D  :  x*y"}));

    // Displayed: asked first; No keeps it, Yes takes it off the view too.
    press(panel()->view_button());
    ASSERT_EQ(view()->ShownCount(), 1);
    EXPECT_TRUE(delete_current(QMessageBox::No).contains("displayed"));
    EXPECT_EQ(frame()->signal_count(), 1);
    EXPECT_EQ(view()->ShownCount(), 1);
    EXPECT_TRUE(delete_current(QMessageBox::Yes).contains("displayed"));
    EXPECT_EQ(frame()->signal_count(), 0);
    EXPECT_EQ(view()->ShownCount(), 0);
    EXPECT_EQ(panel()->signal_list()->count(), 0);

    // The 2D panel still reads its point set: refused, with the reason. Once another
    // processor is chosen it goes (after the confirmation, as it is displayed).
    choose_processor(1);
    press(button("load_points"));
    QString refusal = delete_current(QMessageBox::Yes);
    EXPECT_TRUE(refusal.contains("InterpolationW")) << refusal.toStdString();
    EXPECT_EQ(frame()->signal_count(), 1);
    choose_processor(0);
    panel()->select_line(0);
    // The context menu's Delete does the same as the key.
    QAction* remove = panel()->signal_list()->findChild<QAction*>("delete_signal");
    ASSERT_TRUE(remove);
    EXPECT_EQ(panel()->signal_list()->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(panel()->signal_list()->actions().contains(remove));
    QString asked = answer_box([&] { remove->trigger(); });
    EXPECT_TRUE(asked.contains("displayed")) << asked.toStdString();
    // answer_box accepts the box, which is no Yes: the signal stays.
    EXPECT_EQ(frame()->signal_count(), 1);
    EXPECT_TRUE(delete_current(QMessageBox::Yes).contains("displayed"));
    EXPECT_EQ(frame()->signal_count(), 0);
}

}  // namespace
}  // namespace lumenfold::testing
