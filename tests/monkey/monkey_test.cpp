// Thousands of random actions on the real application, as an impatient user would make
// them: pick a processor, type anything into any field (empty, "nan", huge and negative
// numbers, garbage, formulas), press any button, select list lines, press "OpenGL View",
// choose menu items, drag in the view. Every modal box is closed as soon as it appears.
// Nothing may crash, hang or trip a sanitizer; afterwards the profile must still start the
// program. The seed and the number of actions come from LUMENFOLD_MONKEY_SEED and
// LUMENFOLD_MONKEY_ACTIONS (default: seed 1, 300 actions).
#include "app/gui_fixture.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

using namespace lumenfold;
using namespace lumenfold::testing;

namespace {

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Texts users type: empty, not-a-number, out of range, negative, garbage and formulas.
// Sizes stay such that a single computation takes at most a few seconds under the
// sanitizers; "1e40", "3e9" and "2147483648" cover counts that no grid can hold.
const char* const kNumbers[] = {"",           "nan",    "-nan", "inf", "-inf",  "1e40", "-1e40", "3e9",
                                "2147483648", "100000", "-3",   "-1",  "0",     "0.5",  "1",     "1.9",
                                "2",          "2.0001", " 4",   "abc", "1e-30", "0x10", "1,5"};
// Values that make a working mesh most of the time, so that later steps have input.
const char* const kSane[] = {"-2", "-1", "-0.5", "0", "0.5", "1", "2", "3", "5", "7", "9", "12", "16", "21"};
const char* const kFormulas[] = {
    "",       "x",        "sin(x*y)",   "x*x+y*y+z*z-0.5", "-x",  "x+", "((x)", "max(x,y", "1e-3", "abs(z)-0.3",
    "log(x)", "sqrt(-1)", "heavi(x)*y", "exp(x*100)",      "x y", ",",  "sin",  "X",       "z*z",  "1/0",
    "x^y^z",  "\n",       "min(x,y,z)", "0*y+cos(x)"};

class Monkey : public Gui {
protected:
    std::mt19937 rng;
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    // Closes every modal box and popup the moment it appears, whatever opened it.
    void close_modals() {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) box->accept();
            else if (auto* dlg = qobject_cast<QDialog*>(modal)) dlg->reject();
            else modal->close();
        }
    }

    QString random_text() {
        switch (pick(8)) {
            case 0: return QString::fromLatin1(kFormulas[pick(std::size(kFormulas))]);
            case 1:
            case 2:
            case 3:
            case 4: return QString::fromLatin1(kSane[pick(std::size(kSane))]);
            case 5: {
                QString s;
                int n = pick(12);
                for (int c = 0; c < n; ++c) s.append(QChar(char(32 + pick(95))));
                return s;
            }
            default: return QString::fromLatin1(kNumbers[pick(std::size(kNumbers))]);
        }
    }

    void act() {
        QWidget* proc = processor();
        switch (pick(11)) {
            case 0: choose_processor(pick(3)); break;
            case 1:
            case 2: {
                if (!proc) break;
                auto edits = proc->findChildren<QLineEdit*>();
                if (edits.isEmpty()) break;
                QLineEdit* e = edits[pick(edits.size())];
                if (e->isEnabled() && !e->isReadOnly()) e->setText(random_text());
                break;
            }
            case 3: {
                if (!proc) break;
                auto texts = proc->findChildren<QPlainTextEdit*>();
                if (!texts.isEmpty() && texts[0]->isEnabled())
                    texts[0]->setPlainText(QString::fromLatin1(kFormulas[pick(std::size(kFormulas))]));
                break;
            }
            case 4:
            case 5: {
                if (!proc) break;
                auto buttons = proc->findChildren<QPushButton*>();
                if (buttons.isEmpty()) break;
                QPushButton* b = buttons[pick(buttons.size())];
                if (b->isEnabled()) QTest::mouseClick(b, Qt::LeftButton);
                break;
            }
            case 6: {
                QListWidget* list = panel()->signal_list();
                if (list->count() > 0) list->setCurrentRow(pick(list->count()));
                QPushButton* view_button = nullptr;
                for (QPushButton* b : panel()->findChildren<QPushButton*>())
                    if (b->text() == "OpenGL View") view_button = b;
                if (view_button && pick(2) == 0) QTest::mouseClick(view_button, Qt::LeftButton);
                if (proc) {
                    for (QComboBox* c : proc->findChildren<QComboBox*>())
                        if (c->count() > 0) c->setCurrentIndex(pick(c->count()));
                }
                break;
            }
            case 7: {
                QList<QAction*> actions;
                for (QAction* top : frame()->menuBar()->actions())
                    if (QMenu* m = top->menu())
                        for (QAction* a : m->actions())
                            if (!a->isSeparator() && a->isEnabled() && !a->text().contains("xit")) actions << a;
                if (!actions.isEmpty()) actions[pick(actions.size())]->trigger();
                break;
            }
            case 8: {
                GLView* v = view();
                if (!v || v->width() < 4 || v->height() < 4) break;
                Qt::MouseButton button = pick(3) == 0 ? Qt::RightButton : (pick(2) ? Qt::LeftButton : Qt::MiddleButton);
                QPoint a(pick(v->width()), pick(v->height()));
                QTest::mousePress(v, button, {}, a);
                for (int s = 0; s < 3; ++s) {
                    a += QPoint(pick(41) - 20, pick(41) - 20);
                    QTest::mouseMove(v, a);
                }
                QTest::mouseRelease(v, button, {}, a);
                break;
            }
            case 9: {
                // A whole workflow with workable fields, so the later steps get their input:
                // every field a small mesh value, then every enabled button in order.
                if (!proc || pick(2)) break;
                const char* const sizes[] = {"2", "3", "5", "8", "13"};
                for (QLineEdit* e : proc->findChildren<QLineEdit*>()) {
                    if (!e->isEnabled() || e->isReadOnly()) continue;
                    QString name = e->objectName();
                    if (name.endsWith("_size")) e->setText(QString::fromLatin1(sizes[pick(std::size(sizes))]));
                    else if (name.endsWith("_from")) e->setText(QStringLiteral("-1.2"));
                    else if (name.endsWith("_to")) e->setText(QStringLiteral("1.2"));
                }
                for (QPlainTextEdit* t : proc->findChildren<QPlainTextEdit*>())
                    t->setPlainText(QString::fromLatin1(kFormulas[pick(std::size(kFormulas))]));
                for (QPushButton* b : proc->findChildren<QPushButton*>()) {
                    if (b->text() == "Load" || b->text() == "Save") continue;  // file dialogs: case 4
                    if (b->isEnabled()) QTest::mouseClick(b, Qt::LeftButton);
                    close_modals();
                }
                break;
            }
            default: {
                if (pick(20) == 0) restart();  // the profile written on the way out is read back
                else QTest::qWait(1);
            }
        }
    }
};

TEST_F(Monkey, RandomActionsNeverCrashOrHang) {
    const int seed = env_int("LUMENFOLD_MONKEY_SEED", 1);
    const int actions = env_int("LUMENFOLD_MONKEY_ACTIONS", 300);
    rng.seed(static_cast<std::uint32_t>(seed));
    // The 3D panel reads dinosaur.pts from the current folder: a small cloud of our own.
    lumenfold::Vec3Array cloud;
    lumenfold::make_cloud("dinosaur", 3000, 5, cloud);
    lumenfold::write_point_file("dinosaur.pts", cloud.data, cloud.count);
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] { close_modals(); });
    closer.start(10);
    QElapsedTimer clock;
    qint64 slowest = 0;
    for (int n = 0; n < actions; ++n) {
        clock.start();
        act();
        QApplication::processEvents();
        close_modals();
        qint64 ms = clock.elapsed();
        if (ms > slowest) slowest = ms;
        ASSERT_LT(ms, 60000) << "action " << n << " of seed " << seed << " took " << ms << " ms";
        ASSERT_TRUE(frame() && frame()->isVisible()) << "the window is gone after action " << n;
    }
    closer.stop();
    std::printf("monkey: seed %d, %d actions, slowest %lld ms, %d signals\n", seed, actions,
                static_cast<long long>(slowest), panel()->signal_list()->count());

    // The profile the run left behind starts the program again, with a processor chosen.
    restart();
    EXPECT_TRUE(panel()->processor() != nullptr);
    QSettings profile("Lumenfold", "Lumenfold");
    EXPECT_EQ(profile.status(), QSettings::NoError);
}

}  // namespace
