// The OpenGL view: what it draws (read back from its framebuffer), the menu's display
// commands, the rotation presets, and turning, zooming, panning and spinning with the mouse.
#include "gui_fixture.h"

#include <cmath>

namespace lumenfold::testing {
namespace {

class View : public Gui {
protected:
    // A Ftn2D of x*y on [-1, 1]^2, drawn alone.
    Ftn2D* show_saddle(int n = 21) {
        auto* f = new Ftn2D();
        Mesh2D m(n, n, -1.f, 1.f, -1.f, 1.f, 0);
        f->reset(m);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) f->values.at(i, j) = m.coord_x(i) * m.coord_y(j);
        f->name = "x*y";
        frame()->add_signal(f);
        frame()->show_selected_signal(frame()->current_selection());
        return f;
    }
    void drag(Qt::MouseButton button, QPoint from, const std::vector<QPoint>& path) {
        QTest::mousePress(view(), button, Qt::NoModifier, from);
        for (QPoint p : path) {
            QMouseEvent move(QEvent::MouseMove, QPointF(p), view()->mapToGlobal(QPointF(p)), Qt::NoButton, button,
                             Qt::NoModifier);
            QApplication::sendEvent(view(), &move);
        }
        QTest::mouseRelease(view(), button, Qt::NoModifier, path.empty() ? from : path.back());
    }
};

TEST_F(View, EmptySceneIsTheSquareBoxOnWhite) {
    ASSERT_TRUE(view()->setup_failure().isEmpty());
    EXPECT_TRUE(view()->gl_version().contains("Compatibility") || view()->gl_version().startsWith("2."))
        << view()->gl_version().toStdString();
    // A view clearly wider than high: the cube still fits the shorter side, square.
    frame()->showNormal();
    frame()->resize(1260, 520);
    QTest::qWait(100);
    menu(ID_LEGEND);  // the triad would sit in the corner looked at below
    QImage img = picture();
    ASSERT_FALSE(img.isNull());
    int w = img.width(), h = img.height();
    ASSERT_GT(w, h + 200);
    EXPECT_TRUE(white(img.pixel(w / 2, h / 2)));
    EXPECT_TRUE(white(img.pixel(3, 3)));
    // The front face spans [-1, 1] of [-1.5, 1.5] on the shorter side: h / 3 either side
    // of the centre, on both axes, drawn lit (not pure white).
    auto dark_near = [&](int x, int y, bool along_x) {
        int n = 0;
        for (int d = -2; d <= 2; ++d) n += white(along_x ? img.pixel(x + d, y) : img.pixel(x, y + d)) ? 0 : 1;
        return n;
    };
    EXPECT_GT(dark_near(w / 2 - h / 3, h / 2, true), 0);
    EXPECT_GT(dark_near(w / 2 + h / 3, h / 2, true), 0);
    EXPECT_GT(dark_near(w / 2, h / 2 - h / 3, false), 0);
    EXPECT_GT(dark_near(w / 2, h / 2 + h / 3, false), 0);
    int outside = count_pixels(img.copy(0, 0, w / 2 - h / 3 - 4, h), [](QRgb c) { return !white(c); });
    EXPECT_EQ(outside, 0);
    // As composed into the window: the background is opaque white, not the window's grey.
    QImage window = frame()->grab().toImage();
    QPoint centre = view()->mapTo(frame(), view()->rect().center());
    EXPECT_TRUE(white(window.pixel(centre))) << std::hex << window.pixel(centre);
    EXPECT_TRUE(white(window.pixel(view()->mapTo(frame(), QPoint(3, 3)))));
}

TEST_F(View, SurfaceColoursThenTheRedZeroLineThenHidden) {
    menu(ID_LEGEND);  // colours of the picture alone, without the triad's
    show_saddle();
    QImage surface = picture();
    EXPECT_GT(count_pixels(surface, greenish), 1000);
    EXPECT_GT(count_pixels(surface, bluish) + count_pixels(surface, reddish), 100);
    int red_before = count_pixels(surface, reddish);
    menu(ID_LVL_ZERO);
    EXPECT_TRUE(view()->scene().m_b_lvl_show && view()->scene().m_b_lvl_zero);
    menu(ID_FTN_HIDE);
    QImage line = picture();
    // Only the zero line (the two axes of x*y) and the box remain.
    int red = count_pixels(line, reddish);
    EXPECT_GT(red, 100);
    EXPECT_EQ(count_pixels(line, greenish), 0);
    (void)red_before;
    menu(ID_LVL_HIDE);
    EXPECT_FALSE(view()->scene().m_b_lvl_show);
    EXPECT_TRUE(view()->scene().m_b_lvl_zero);
    EXPECT_EQ(count_pixels(picture(), reddish), 0);
}

TEST_F(View, RotationPresetsRenderWithoutRebuilding) {
    show_saddle();
    int builds = view()->build_count();
    struct Case {
        int id;
        float rx, ry;
    };
    for (Case c : {Case{ID_ROT_BOTTOM, 180, 0}, Case{ID_ROT_LEFT, -90, 0}, Case{ID_ROT_RIGHT, 90, 180},
                   Case{ID_ROT_TOP, 0, 0}}) {
        menu(c.id);
        EXPECT_EQ(view()->rot_x(), c.rx);
        EXPECT_EQ(view()->rot_y(), c.ry);
    }
    EXPECT_EQ(view()->build_count(), builds);
    // Seen edge-on from the side the surface becomes a thin band: far fewer coloured pixels.
    int top = count_pixels(picture(), greenish);
    menu(ID_ROT_LEFT);
    int side = count_pixels(picture(), greenish);
    EXPECT_LT(side * 4, top);
    menu(ID_FTN_SHOW);
    EXPECT_EQ(view()->build_count(), builds + 1);
}

TEST_F(View, LeftDragTurnsATenthOfADegreePerPixelAndSpinsOnAFastRelease) {
    show_saddle();
    QPoint c = view()->rect().center();
    drag(Qt::LeftButton, c, {c + QPoint(30, 0), c + QPoint(30, 20), c + QPoint(35, 20)});
    EXPECT_NEAR(view()->rot_y(), 3.5f, 1e-5);
    EXPECT_NEAR(view()->rot_x(), 2.0f, 1e-5);
    // The last step was 5 pixels (0.5 degree): no spin.
    EXPECT_FALSE(view()->spinning());
    drag(Qt::LeftButton, c, {c + QPoint(6, 0)});
    EXPECT_TRUE(view()->spinning());
    float before = view()->rot_y();
    // Spin ticks every 33 ms; a loaded machine may paint slowly, so wait for the turn.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view()->rot_y() > before + 0.5f; }, 3000)) << view()->rot_y();
    // Any button down stops the spin.
    QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, c);
    EXPECT_FALSE(view()->spinning());
    QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, c);
}

TEST_F(View, UpsideDownReversesTheHorizontalSenseAndAnglesWrap) {
    show_saddle();
    QPoint c = view()->rect().center();
    struct Case {
        float rot_x;
        float expected_dy;  // change of rot_y for a 10 pixel rightward drag
    };
    for (Case k : {Case{100, -1.0f}, Case{90, 1.0f}, Case{270, 1.0f}, Case{-200, -1.0f}, Case{0, 1.0f}}) {
        view()->SetRotation(k.rot_x, 0);
        drag(Qt::LeftButton, c, {c + QPoint(10, 0)});
        EXPECT_NEAR(view()->rot_y(), k.expected_dy, 1e-5) << k.rot_x;
    }
    for (auto [in, out] : {std::pair{370.f, 10.f}, {-725.f, -5.f}, {360.f, 360.f}}) {
        view()->SetRotation(in, in);
        view()->WrapAngles();
        EXPECT_EQ(view()->rot_x(), out);
        EXPECT_EQ(view()->rot_y(), out);
    }
}

TEST_F(View, RightDragZoomsAndARebuildResetsIt) {
    show_saddle();
    int before = count_pixels(picture(), [](QRgb c) { return !white(c); });
    QPoint c = view()->rect().center();
    drag(Qt::RightButton, c, {c + QPoint(20, 20)});
    // f = (2 + 2) * 0.01 + 1 per axis.
    EXPECT_NEAR(view()->scene().m_f_scale.x, 1.04f, 1e-6);
    int zoomed = count_pixels(picture(), [](QRgb c) { return !white(c); });
    EXPECT_GT(zoomed, before);
    EXPECT_FALSE(view()->spinning());
    menu(ID_GRD_SHOW);
    EXPECT_EQ(view()->scene().m_f_scale.x, 1.f);
    EXPECT_EQ(view()->scene().m_f_trans.x, 0.f);
}

TEST_F(View, BothButtonsPanAndTheLeftReleaseMaySpin) {
    show_saddle();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), view()->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(view(), &e);
    };
    QPoint c = view()->rect().center();
    QPoint to = c + QPoint(10, -20);
    send(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonPress, c, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    // One to one with the cursor: right moves right, up moves up; the angles stay.
    const float u = view()->units_per_pixel();
    EXPECT_NEAR(u, 3.0f / std::min(view()->width(), view()->height()), 1e-6);
    EXPECT_NEAR(view()->scene().m_f_trans.x, 10 * u, 1e-6);
    EXPECT_NEAR(view()->scene().m_f_trans.y, 20 * u, 1e-6);
    EXPECT_EQ(view()->rot_x(), 0.f);
    EXPECT_EQ(view()->scene().m_f_scale.x, 1.f);
    // Left up first: the pan's steps (1 and 2 degrees) exceed 0.5, so the picture spins;
    // the right button's release then leaves the spin alone.
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::RightButton);
    EXPECT_TRUE(view()->spinning());
    send(QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton);
    EXPECT_TRUE(view()->spinning());
}

TEST_F(View, LineModeOutlinesTheSurface) {
    show_saddle(11);
    int filled = count_pixels(picture(), [](QRgb c) { return !white(c); });
    menu(ID_LINE_MODE);
    EXPECT_FALSE(view()->scene().m_b_fill_mode);
    int outlined = count_pixels(picture(), [](QRgb c) { return !white(c); });
    EXPECT_LT(outlined * 2, filled);
}

TEST(ViewSetup, FailureShowsTheMessageAndLeavesTheAreaEmpty) {
    app()->close_main_frame();
    QSettings("Lumenfold", "Lumenfold").clear();
    for (int step = 1; step <= 4; ++step) {
        const char* expected[] = {"ChoosePixelFormat::Error", "SetPixelFormat::Error", "wglCreateContext::Error",
                                  "wglMakeCurrent::Error"};
        GLView::fail_setup_step_for_testing(step);
        QString seen;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->text();
                box->accept();
            }
        });
        watcher.start(20);
        ASSERT_TRUE(app()->InitInstance());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, 3000));
        watcher.stop();
        EXPECT_EQ(seen, expected[step - 1]);
        EXPECT_FALSE(app()->main_frame()->view()->isVisible());
        // The rest of the program keeps working.
        EXPECT_EQ(app()->main_frame()->control_panel()->processor()->objectName(), "FunctionW");
        app()->main_frame()->show_selected_signal(0);
        app()->close_main_frame();
    }
    GLView::fail_setup_step_for_testing(0);
}

}  // namespace
}  // namespace lumenfold::testing
