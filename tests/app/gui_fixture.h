// The fixture of the GUI tests: a fresh main frame on an empty profile for every test,
// with helpers that act as a user would (type into a field, press a button, pick a
// processor, choose a menu item) and read back what the view shows.
#pragma once

#include "app/control_panel.h"
#include "app/lumenfold_app.h"
#include "app/main_frame.h"
#include "view/glview.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <functional>
#include <ostream>

// Failures print texts and lists of texts as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace lumenfold::testing {

inline LumenfoldApp* app() { return static_cast<LumenfoldApp*>(QApplication::instance()); }

class Gui : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings("Lumenfold", "Lumenfold").clear();
        start();
    }
    void TearDown() override { app()->close_main_frame(); }

    // Starts the program (again): a new main frame reading the profile.
    void start() {
        ASSERT_TRUE(app()->InitInstance());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame()));
        QTest::qWait(20);
    }
    void restart() {
        app()->close_main_frame();
        start();
    }

    MainFrame* frame() const { return app()->main_frame(); }
    GLView* view() const { return frame()->view(); }
    ControlPanel* panel() const { return frame()->control_panel(); }
    QWidget* processor() const { return panel()->processor(); }

    template <class W>
    W* child(const char* name) const {
        W* w = processor() ? processor()->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_TRUE(w) << "no control " << name;
        return w;
    }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }

    void choose_processor(int index) {
        QComboBox* c = panel()->processor_combo();
        c->setCurrentIndex(index);
        QTest::qWait(1);
    }
    void type(QLineEdit* e, const QString& text) {
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    void type(QPlainTextEdit* e, const QString& text) {
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    void press(QPushButton* b) {
        ASSERT_TRUE(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void menu(int id) {
        QAction* a = frame()->action(id);
        ASSERT_TRUE(a);
        a->trigger();
    }
    // Runs `act` while a watcher answers the next modal box: its text is returned
    // (empty when none appeared) and it is closed with OK. `while_open` runs once the box
    // is up, before it is closed.
    QString answer_box(const std::function<void()>& act, const std::function<void()>& while_open = {}) {
        QString seen;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->text();
                if (while_open) while_open();
                box->accept();
            }
        });
        watcher.start(20);
        act();
        watcher.stop();
        return seen;
    }
    QStringList signal_lines() const {
        QStringList out;
        for (int i = 0; i < panel()->signal_list()->count(); ++i) out << panel()->signal_list()->item(i)->text();
        return out;
    }
    // Each line's kind and shown name: the part before the mesh size ("Ftn2D  :  sin(x*y)").
    QStringList signal_heads() const {
        QStringList out;
        for (const QString& line : signal_lines()) out << line.section(QStringLiteral("  |  "), 0, 0);
        return out;
    }
    QImage picture() const { return view()->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    static int count_pixels(const QImage& img, const std::function<bool(QRgb)>& pred) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < img.width(); ++x) n += pred(row[x]) ? 1 : 0;
        }
        return n;
    }
    static bool white(QRgb c) { return qRed(c) == 255 && qGreen(c) == 255 && qBlue(c) == 255; }
    static bool reddish(QRgb c) { return qRed(c) > 150 && qGreen(c) < 60 && qBlue(c) < 60; }
    static bool bluish(QRgb c) { return qBlue(c) > 150 && qRed(c) < 60; }
    static bool greenish(QRgb c) { return qGreen(c) > 150 && qRed(c) < 90 && qBlue(c) < 90; }
    static bool grey(QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) > 30 && qRed(c) < 200; }
};

}  // namespace lumenfold::testing
