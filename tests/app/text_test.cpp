// Text that can be read: mesh fields wide enough for twelve characters, status lines that
// show their start and the whole text on hover, message boxes wide enough for their title,
// and messages that name the field and the text that is wrong.
#include "gui_fixture.h"
#include "app/ui_helpers.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include <QDir>
#include <QTemporaryDir>

#include <QFontMetrics>

namespace lumenfold::testing {
namespace {

class Text : public Gui {
protected:
    static QStringList mesh_edits(int axes) {
        QStringList out;
        for (int a = 0; a < axes; ++a)
            for (const char* part : {"_from", "_to", "_size"}) out << QString(QChar("xyz"[a])) + part;
        return out;
    }
};

TEST_F(Text, MeshFieldsShowTwelveCharactersInEveryPanel) {
    for (int p : {0, 1, 2}) {
        choose_processor(p);
        for (const QString& name : mesh_edits(p == 1 ? 2 : 3)) {
            QLineEdit* e = edit(name.toLatin1());
            ASSERT_TRUE(e);
            type(e, "-1.23456789e");
            QFontMetrics fm(e->font());
            // The whole text fits inside the frame and margins of the field.
            const int room = e->contentsRect().width() - 4;
            EXPECT_GE(room, fm.horizontalAdvance("-1.23456789e")) << p << " " << name.toStdString();
            EXPECT_GE(room, fm.horizontalAdvance("000000000000")) << p << " " << name.toStdString();
            // And inside the panel, which the control panel's host holds whole.
            EXPECT_LE(e->geometry().right(), processor()->width()) << name.toStdString();
        }
        EXPECT_LE(processor()->width(), panel()->host()->width());
        EXPECT_LE(panel()->host()->geometry().right(), panel()->width());
    }
}

TEST_F(Text, LongStatusShowsItsStartAndAllOfItOnHover) {
    type(child<QPlainTextEdit>("expression"), "x");
    press(button("parse"));
    type(edit("x_from"), "a-start-that-is-no-number-at-all-and-goes-on-and-on-and-on");
    press(button("generate"));
    QLineEdit* status = edit("status");
    const QString text = status->text();
    ASSERT_GT(QFontMetrics(status->font()).horizontalAdvance(text), status->width()) << text.toStdString();
    EXPECT_EQ(status->cursorPosition(), 0);
    EXPECT_EQ(status->toolTip(), text);
}

TEST_F(Text, MessageBoxesAreWideEnoughForTheirTitle) {
    // A box with a short text, as the timing reports are ("time for dist : 5").
    int width = 0;
    QString title;
    QString text = answer_box([&] { show_message(frame(), "5"); },
                              [&] {
                                  QWidget* box = QApplication::activeModalWidget();
                                  width = box->width();
                                  title = box->windowTitle();
                              });
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(title, "Lumenfold");
    QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
    EXPECT_GE(width, 2 * fm.horizontalAdvance(title) + 100);
}

TEST_F(Text, MessagesNameTheFieldAndTheText) {
    // FunctionW: in the status line; the rows of axes the text does not use are not read.
    type(child<QPlainTextEdit>("expression"), "x*y");
    press(button("parse"));
    for (const char* name : {"x_from", "x_to", "x_size", "y_from", "y_to", "y_size"}) type(edit(name), "1");
    type(edit("x_size"), "5");
    type(edit("y_size"), "abc");
    type(edit("z_size"), "garbage");
    press(button("generate"));
    EXPECT_EQ(edit("status")->text(), "the Y mesh size 'abc' is not a number");
    type(edit("y_size"), "5");
    type(edit("x_from"), "1,5");
    press(button("generate"));
    EXPECT_EQ(edit("status")->text(), "the X mesh start '1,5' is not a number");
    type(edit("x_from"), " -1 ");
    press(button("generate"));
    EXPECT_EQ(edit("status")->text(), "Generating data OK!");
    EXPECT_EQ(frame()->signal_count(), 1);

    // The level-set panels: in a message box, and nothing is made.
    choose_processor(1);
    press(button("load_points"));
    const char* fields2[6] = {"x_from", "x_to", "x_size", "y_from", "y_to", "y_size"};
    const char* values2[6] = {"-2", "2", "21", "-2", "", "21"};
    for (int i = 0; i < 6; ++i) type(edit(fields2[i]), values2[i]);
    EXPECT_EQ(answer_box([&] { press(button("generate_distance")); }), "the Y mesh end is empty");
    EXPECT_EQ(frame()->signal_count(), 2);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    Vec3Array pts;
    make_cloud("sphere", 200, 1, pts);
    write_point_file("dinosaur.pts", pts.data, pts.count);
    choose_processor(2);
    press(button("load_points"));
    for (const char* name : {"x_from", "y_from", "z_from"}) type(edit(name), "-1.2");
    for (const char* name : {"x_to", "y_to", "z_to"}) type(edit(name), "1.2");
    for (const char* name : {"x_size", "y_size"}) type(edit(name), "12");
    type(edit("z_size"), "12x");
    EXPECT_EQ(answer_box([&] { press(button("generate_distance")); }), "the Z mesh size '12x' is not a number");
    EXPECT_EQ(frame()->signal_count(), 3);
    QDir::setCurrent(old);
}

}  // namespace
}  // namespace lumenfold::testing
