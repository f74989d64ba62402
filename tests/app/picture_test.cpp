// What the user sees, read back from the view's pixels: true proportions in a view of
// any shape, pure red zero lines that are whole, point sets that can be found, the axes
// triad and the colour legend; each panel drawing with its own view state; and the view's
// manners (spin only when thrown, presets and Reset view, pan one to one, check marks).
#include "gui_fixture.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace lumenfold::testing {
namespace {

class Picture : public Gui {
protected:
    QPlainTextEdit* expr() const { return child<QPlainTextEdit>("expression"); }
    // FunctionW: parse, type the mesh rows the text needs, generate, "OpenGL View".
    void show_formula(const QString& text, const QString& from, const QString& to, const QString& size) {
        choose_processor(0);
        type(expr(), text);
        press(button("parse"));
        for (const char* axis : {"x", "y", "z"}) {
            QString a = QString::fromLatin1(axis);
            if (!edit((a + "_from").toLatin1())->isEnabled()) continue;
            type(edit((a + "_from").toLatin1()), from);
            type(edit((a + "_to").toLatin1()), to);
            type(edit((a + "_size").toLatin1()), size);
        }
        press(button("generate"));
        press(panel()->view_button());
        QTest::qWait(30);
    }
    void wide_window() {
        frame()->showNormal();
        frame()->resize(1150, 560);
        QTest::qWait(120);
    }
    // Bounding rectangle of the pixels that satisfy `pred`.
    static QRect extent(const QImage& img, const std::function<bool(QRgb)>& pred) {
        int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (pred(img.pixel(x, y))) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
    }
    static bool pure_red(QRgb c) { return qRed(c) == 255 && qGreen(c) == 0 && qBlue(c) == 0; }
    static bool marker_blue(QRgb c) { return qBlue(c) > 120 && qRed(c) < 40 && qGreen(c) < 40; }
    void send_move(QPoint at, Qt::MouseButtons held) {
        QMouseEvent e(QEvent::MouseMove, QPointF(at), view()->mapToGlobal(QPointF(at)), Qt::NoButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(view(), &e);
    }
};

TEST_F(Picture, SphereIsRoundInAWideAndInATallView) {
    show_formula("x*x+y*y+z*z-0.5", "-1", "1", "31");
    menu(ID_LEGEND);
    for (QSize size : {QSize(1150, 560), QSize(700, 980)}) {
        frame()->showNormal();
        frame()->resize(size);
        QTest::qWait(120);
        QImage img = picture();
        ASSERT_NE(img.width(), img.height());
        // The lit sphere in every shade of its green (the box edges are grey).
        QRect r = extent(img, [](QRgb c) { return qGreen(c) > qRed(c) + 25 && qGreen(c) > qBlue(c) + 25; });
        ASSERT_GT(r.width(), 50) << size.width();
        double ratio = static_cast<double>(r.width()) / r.height();
        EXPECT_NEAR(ratio, 1.0, 0.02) << r.width() << " x " << r.height() << " in " << img.width() << " x "
                                      << img.height();
        // Radius sqrt(0.5) of the half side 1.5 on the shorter side.
        double expected = std::sqrt(0.5) / 1.5 * std::min(img.width(), img.height());
        EXPECT_NEAR(r.width(), expected, 0.04 * expected);
    }
}

TEST_F(Picture, ZeroLineIsPureRedAndWholeOnBothAxes) {
    // sin(x*y) is zero on both axes; the line lies in the surface it is drawn on.
    show_formula("sin(x*y)", "-3", "3", "61");
    menu(ID_LEGEND);
    menu(ID_LVL_ZERO);
    for (float tilt : {0.f, -10.f, 12.f}) {
        view()->SetRotation(tilt, 0);
        QImage img = picture();
        const int w = img.width(), h = img.height(), cx = w / 2, cy = h / 2;
        // Seen tilted, the surface really hides the line where it rises more steeply than the
        // line of sight (|x| > 1.5 here): look where nothing but depth fighting could.
        const int half = static_cast<int>(std::min(w, h) / 3 * (tilt == 0 ? 1.0 : 0.45));
        int rows_hit = 0, cols_hit = 0, rows = 0, cols = 0;
        // Every row and column across the cube, both halves of each axis, away from the
        // centre where the two lines cross.
        for (int d = 12; d < half - 8; d += 4) {
            for (int sign : {-1, 1}) {
                ++rows;
                ++cols;
                bool row = false, col = false;
                for (int e = -4; e <= 4; ++e) {
                    row = row || pure_red(img.pixel(cx + e, cy + sign * d));
                    col = col || pure_red(img.pixel(cx + sign * d, cy + e));
                }
                rows_hit += row;
                cols_hit += col;
            }
        }
        EXPECT_EQ(rows_hit, rows) << "the line x = 0 has gaps, tilted " << tilt;
        EXPECT_EQ(cols_hit, cols) << "the line y = 0 has gaps, tilted " << tilt;
    }
}

TEST_F(Picture, TwoDPointSetsAreMarkersAndTheCloudIsAtLeastThreePixels) {
    choose_processor(1);
    menu(ID_LEGEND);  // the triad's blue arm is no marker
    press(button("load_points"));
    QTest::qWait(30);
    // Three points of "Triangle 2D": three dark squares of 9 x 9 logical pixels with a
    // white core, as many device pixels more as the screen has per logical pixel.
    const double area = view()->devicePixelRatioF() * view()->devicePixelRatioF();
    int marker = count_pixels(picture(), marker_blue);
    EXPECT_GE(marker, 3 * 60 * area);
    EXPECT_LE(marker, 3 * 81 * area);
}

TEST_F(Picture, TriadAndLegendFollowTheColourMapAndTheMenu) {
    show_formula("sin(x*y)", "-3", "3", "41");
    QImage img = picture();
    const int w = img.width(), h = img.height();
    // Triad in the bottom left corner: red x and green y arms.
    QImage corner = img.copy(0, h - 110, 110, 110);
    EXPECT_GT(count_pixels(corner, [](QRgb c) { return qRed(c) > 180 && qGreen(c) < 60 && qBlue(c) < 60; }), 30);
    EXPECT_GT(count_pixels(corner, [](QRgb c) { return qGreen(c) > 120 && qRed(c) < 60 && qBlue(c) < 60; }), 30);
    // Legend at the right edge: the colour map from red (low) at the bottom to blue at the
    // top, with its labels in black.
    QImage strip = img.copy(w - 120, 0, 120, h);
    QRect red = extent(strip, reddish), blue = extent(strip, bluish);
    ASSERT_FALSE(red.isNull());
    ASSERT_FALSE(blue.isNull());
    EXPECT_GT(red.center().y(), blue.center().y());
    EXPECT_GT(count_pixels(strip, [](QRgb c) { return qRed(c) < 60 && qGreen(c) < 60 && qBlue(c) < 60; }), 40);
    EXPECT_TRUE(view()->scene().legend().shown);
    EXPECT_NEAR(view()->scene().legend().value_lo, -1.f, 1e-3);
    EXPECT_NEAR(view()->scene().legend().value_hi, 1.f, 1e-3);
    // No colour map in use, no legend: the surface hidden, only the zero line.
    menu(ID_FTN_HIDE);
    menu(ID_LVL_ZERO);
    EXPECT_FALSE(view()->scene().legend().shown);
    EXPECT_EQ(count_pixels(picture().copy(w - 40, 0, 40, h), bluish), 0);
    // The menu takes both away.
    menu(ID_FTN_SHOW);
    EXPECT_TRUE(frame()->action(ID_LEGEND)->isChecked());
    menu(ID_LEGEND);
    EXPECT_FALSE(frame()->action(ID_LEGEND)->isChecked());
    img = picture();
    EXPECT_EQ(count_pixels(img.copy(0, h - 110, 110, 110), [](QRgb c) { return !white(c); }), 0);
    EXPECT_EQ(count_pixels(img.copy(w - 40, 0, 40, h), bluish), 0);
}

TEST_F(Picture, EachPanelDrawsWithItsOwnViewState) {
    // After the 3D panel (one scale for the three axes) and a turn, sin(x*y) is still
    // drawn with a scale per axis, and the 2D panel's triangle from the top.
    choose_processor(2);
    view()->UseViewState(true, false);  // as the 3D panel leaves it after "Load points"
    view()->SetRotation(40, 30);
    show_formula("sin(x*y)", "-3", "3", "31");
    EXPECT_FALSE(view()->scene().m_b_equal_scale);
    choose_processor(1);
    press(button("load_points"));
    EXPECT_EQ(view()->rot_x(), 0.f);
    EXPECT_EQ(view()->rot_y(), 0.f);
    EXPECT_FALSE(view()->spinning());
    EXPECT_FALSE(view()->scene().m_b_equal_scale);
    // Shown again with "OpenGL View" the formula keeps its own state too.
    view()->UseViewState(true, false);
    panel()->select_line(0);
    press(panel()->view_button());
    EXPECT_FALSE(view()->scene().m_b_equal_scale);
}

TEST_F(Picture, SpinOnlyWhenThrownPresetsAndResetViewStopIt) {
    show_formula("sin(x*y)", "-3", "3", "21");
    QPoint c = view()->rect().center();
    // A throw: moving right up to the release.
    QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, c);
    send_move(c + QPoint(20, 0), Qt::LeftButton);
    QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, c + QPoint(20, 0));
    EXPECT_TRUE(view()->spinning());
    // A preset stops it and stays put.
    menu(ID_ROT_TOP);
    EXPECT_FALSE(view()->spinning());
    QTest::qWait(100);
    EXPECT_EQ(view()->rot_y(), 0.f);
    // A drag that pauses before the release leaves the picture where it was put.
    QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, c);
    send_move(c + QPoint(20, 0), Qt::LeftButton);
    QTest::qWait(250);
    QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, c + QPoint(20, 0));
    EXPECT_FALSE(view()->spinning());
    float after = view()->rot_y();
    QTest::qWait(100);
    EXPECT_EQ(view()->rot_y(), after);
    // Events that carry their own times are judged by them: a release 300 ms after the
    // last move is a pause even when both arrive at once, one 40 ms after it a throw even
    // when the program was busy for a while in between.
    for (auto [gap, spins] : {std::pair{300, false}, std::pair{40, true}}) {
        QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, c);
        QMouseEvent move(QEvent::MouseMove, QPointF(c + QPoint(20, 0)), view()->mapToGlobal(QPointF(c + QPoint(20, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        move.setTimestamp(100000);
        QApplication::sendEvent(view(), &move);
        if (spins) QTest::qWait(250);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(c + QPoint(20, 0)),
                       view()->mapToGlobal(QPointF(c + QPoint(20, 0))), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        up.setTimestamp(100000 + gap);
        QApplication::sendEvent(view(), &up);
        EXPECT_EQ(view()->spinning(), spins) << gap;
    }
    view()->StopSpin();
    // Home: "Reset view" puts angles, pan and zoom back and stops a spin.
    QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, c);
    send_move(c + QPoint(0, 30), Qt::LeftButton);
    QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, c + QPoint(0, 30));
    ASSERT_TRUE(view()->spinning());
    view()->scene().m_f_scale = Vec3{2.f, 2.f, 2.f};
    EXPECT_EQ(frame()->action(ID_RESET_VIEW)->text(), "Reset view");
    frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame(), 30000));  // slow to come under a loaded machine
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Home);
    EXPECT_FALSE(view()->spinning());
    EXPECT_EQ(view()->rot_x(), 0.f);
    EXPECT_EQ(view()->rot_y(), 0.f);
    EXPECT_EQ(view()->scene().m_f_scale.x, 1.f);
}

TEST_F(Picture, PanFollowsTheCursorOneToOne) {
    menu(ID_LEGEND);
    show_formula("sin(x*y)", "-3", "3", "21");
    QImage before = picture();
    QRect a = extent(before, [](QRgb c) { return !white(c); });
    QPoint c = view()->rect().center();
    QMouseEvent l(QEvent::MouseButtonPress, QPointF(c), view()->mapToGlobal(QPointF(c)), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(view(), &l);
    QMouseEvent r(QEvent::MouseButtonPress, QPointF(c), view()->mapToGlobal(QPointF(c)), Qt::RightButton,
                  Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &r);
    send_move(c + QPoint(40, 25), Qt::LeftButton | Qt::RightButton);
    QRect b = extent(picture(), [](QRgb c) { return !white(c); });
    const double ratio = view()->devicePixelRatioF();
    EXPECT_NEAR(b.left() - a.left(), 40 * ratio, 1.5);
    EXPECT_NEAR(b.top() - a.top(), 25 * ratio, 1.5);
    view()->StopSpin();
}

TEST_F(Picture, MenuItemsTickTheCurrentModes) {
    auto checked = [&](int id) { return frame()->action(id)->isChecked(); };
    EXPECT_TRUE(checked(ID_FTN_SHOW));
    EXPECT_FALSE(checked(ID_FTN_HIDE));
    EXPECT_TRUE(checked(ID_LVL_HIDE));
    EXPECT_TRUE(checked(ID_LEVEL_ZERO_SHOW));
    EXPECT_TRUE(checked(ID_FILL_MODE));
    EXPECT_TRUE(checked(ID_GRID_HIDE));
    menu(ID_LVL_ALL);
    EXPECT_TRUE(checked(ID_LVL_ALL));
    EXPECT_FALSE(checked(ID_LVL_ZERO));
    EXPECT_FALSE(checked(ID_LVL_HIDE));
    menu(ID_SECTION2_SHOW);
    EXPECT_TRUE(checked(ID_SECTION2_SHOW));
    EXPECT_FALSE(checked(ID_LEVEL_ZERO_SHOW));
    menu(ID_LINE_MODE);
    EXPECT_TRUE(checked(ID_LINE_MODE));
    EXPECT_FALSE(checked(ID_FILL_MODE));
    // Choosing the ticked item again keeps it ticked.
    menu(ID_LINE_MODE);
    EXPECT_TRUE(checked(ID_LINE_MODE));
    // Rotation presets are commands, not modes.
    EXPECT_FALSE(frame()->action(ID_ROT_TOP)->isCheckable());
}

}  // namespace
}  // namespace lumenfold::testing
