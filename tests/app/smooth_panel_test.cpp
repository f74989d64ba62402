// The "smooth" box of the two level-set panels, used as a user would: beside Evolve, off
// on first use, ticked it makes Evolve the smoothing flow (the same values as the steps'
// own smoothing press), and it is kept in the profile with the mesh fields. And the
// warning about holes in the samples in Generate distance function's timing box.
#include "gui_fixture.h"

#include "levelset2d/interpolation_steps.h"
#include "levelset3d/interpolation3d_steps.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include <QCheckBox>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <vector>

namespace lumenfold::testing {
namespace {

class SmoothBox : public Gui {
protected:
    void SetUp() override {
        Gui::SetUp();
        old_cwd = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    void TearDown() override {
        QDir::setCurrent(old_cwd);
        Gui::TearDown();
    }
    QCheckBox* box() const { return child<QCheckBox>("smooth"); }
    // The box sits in Evolve's row, right of the button, both inside the panel.
    void expect_beside_evolve() const {
        QCheckBox* b = box();
        QPushButton* e = button("evolve");
        ASSERT_TRUE(b && e);
        EXPECT_EQ(b->text(), "smooth");
        EXPECT_EQ(b->y(), e->y());
        EXPECT_GE(b->x(), e->x() + e->width());
        EXPECT_LE(b->x() + b->width(), processor()->width());
        EXPECT_GE(b->width(), b->sizeHint().width());
        EXPECT_GT(e->width(), e->fontMetrics().horizontalAdvance("Evolve"));
    }
    void tick(bool on) {
        if (box()->isChecked() != on) QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(4, box()->height() / 2));
        ASSERT_EQ(box()->isChecked(), on);
    }
    void write_cloud(const char* shape, int count, std::uint64_t seed) {
        Vec3Array pts;
        make_cloud(shape, count, seed, pts);
        write_point_file(dir.filePath("dinosaur.pts").toStdString(), pts.data, pts.count);
    }
    void type_mesh(const char* from, const char* to, const char* size) {
        for (const char* a : {"x", "y", "z"}) {
            const QByteArray axis(a);
            type(edit(axis + "_from"), QString::fromLatin1(from));
            type(edit(axis + "_to"), QString::fromLatin1(to));
            type(edit(axis + "_size"), QString::fromLatin1(size));
        }
    }
    QTemporaryDir dir;
    QString old_cwd;
};

TEST_F(SmoothBox, In3DEvolveFollowsTheBoxAndTheBoxIsKept) {
    choose_processor(2);
    expect_beside_evolve();
    EXPECT_FALSE(box()->isChecked());  // first use: the convection as specified
    write_cloud("dinosaur", 3000, 1);
    press(button("load_points"));
    type_mesh("-1", "1", "24");
    answer_box([&] { press(button("generate_distance")); });
    answer_box([&] { press(button("fast_tagging")); });
    auto* signed_fn = static_cast<Ftn3DLocal*>(frame()->signal_at(2));
    // The same sequence without a window: one smoothing press, then one convection press.
    std::vector<std::unique_ptr<SignalData>> made;
    Interpolation3DSteps steps;
    made.push_back(steps.load_points(dir.filePath("dinosaur.pts").toStdString()).made);
    made.push_back(steps.generate_distance_function(Mesh3D(24, 24, 24, -1, 1, -1, 1, -1, 1, 0)).made);
    made.push_back(steps.fast_tagging().made);
    ASSERT_TRUE(steps.signed_function());
    const std::size_t cells = signed_fn->values.cell_count();
    auto same = [&] {
        return std::memcmp(signed_fn->values.data, steps.signed_function()->values.data, cells * 4) == 0;
    };
    ASSERT_TRUE(same());
    QImage before = picture();
    tick(true);
    press(button("evolve"));
    steps.smooth = true;
    (void)steps.evolve(1);
    EXPECT_TRUE(same());
    EXPECT_NE(picture(), before);  // the view follows the smoothing press too
    tick(false);
    press(button("evolve"));
    steps.smooth = false;
    (void)steps.evolve(1);
    EXPECT_TRUE(same());
    EXPECT_EQ(frame()->signal_count(), 3);  // no new signal for either flow

    tick(true);
    restart();
    choose_processor(2);
    EXPECT_TRUE(box()->isChecked());
    EXPECT_EQ(edit("x_size")->text(), "24");
    EXPECT_EQ(QSettings("Lumenfold", "Lumenfold").value("Interpolation3DW/smooth").toInt(), 1);
    tick(false);
    choose_processor(1);  // another panel: this one is destroyed and saves
    EXPECT_EQ(QSettings("Lumenfold", "Lumenfold").value("Interpolation3DW/smooth").toInt(), 0);
    EXPECT_FALSE(box()->isChecked());  // the 2D panel's own box, never ticked
}

TEST_F(SmoothBox, In2DEvolveFollowsTheBoxAndTheBoxIsKept) {
    choose_processor(1);
    expect_beside_evolve();
    EXPECT_FALSE(box()->isChecked());
    press(button("load_points"));
    const char* names[] = {"x_from", "x_to", "x_size", "y_from", "y_to", "y_size"};
    const char* values[] = {"-2", "2", "41", "-1", "3", "41"};
    for (int i = 0; i < 6; ++i) type(edit(names[i]), QString::fromLatin1(values[i]));
    press(button("generate_distance"));
    press(button("initialize_level"));
    auto* level = static_cast<Ftn2D*>(frame()->signal_at(3));
    std::unique_ptr<Pts2D> points = load_points(0).made;
    DistanceSignals s = std::move(generate_distance_function(*points, Mesh2D(41, 41, -2, 2, -1, 3, 0)).made);
    std::unique_ptr<Ftn2D> mine = std::move(initialize_level_function(*s.distance).made);
    auto same = [&] {
        for (int i = 0; i < 41; ++i)
            for (int j = 0; j < 41; ++j)
                if (std::memcmp(&level->values.at(i, j), &mine->values.at(i, j), 4) != 0) return false;
        return true;
    };
    ASSERT_TRUE(same());
    tick(true);
    press(button("evolve"));
    (void)smooth_evolve_step(*mine, *s.velocity, *s.distance);
    EXPECT_TRUE(same());
    tick(false);
    press(button("evolve"));
    (void)evolve_step(*mine, *s.velocity);
    EXPECT_TRUE(same());

    tick(true);
    restart();
    choose_processor(1);
    EXPECT_TRUE(box()->isChecked());
    EXPECT_EQ(edit("y_to")->text(), "3");
    EXPECT_EQ(QSettings("Lumenfold", "Lumenfold").value("InterpolationW/smooth").toInt(), 1);
}

// The box read from a damaged profile: anything but 0 or 1 is the default, unticked.
TEST_F(SmoothBox, ADamagedProfileValueLeavesTheBoxUnticked) {
    {
        QSettings s("Lumenfold", "Lumenfold");
        s.setValue("Interpolation3DW/smooth", "yes please");
        s.setValue("InterpolationW/smooth", 7);
    }
    restart();
    choose_processor(2);
    EXPECT_FALSE(box()->isChecked());
    choose_processor(1);
    EXPECT_FALSE(box()->isChecked());
}

// Generate distance function's timing box says where the samples leave holes the mesh
// cannot bridge: a sparse random sphere on a fine mesh, and not a dense one on a coarse mesh.
TEST_F(SmoothBox, TheTimingBoxWarnsOfHolesTheMeshCannotBridge) {
    choose_processor(2);
    const QRegularExpression warned(
        "^time for dist : -?\\d+\nthe points leave holes of up to \\d+\\.\\d spacings at "
        "this mesh: Evolve will pull the surface apart between them; tick smooth, or use "
        "a coarser mesh$");
    const QRegularExpression quiet("^time for dist : -?\\d+$");
    struct Case {
        int count;
        const char* size;
        bool warn;
    } cases[] = {{3000, "64", true}, {20000, "32", false}};
    for (const Case& c : cases) {
        write_cloud("sphere", c.count, 7);
        press(button("load_points"));
        type_mesh("-1", "1", c.size);
        const QString told = answer_box([&] { press(button("generate_distance")); });
        EXPECT_TRUE((c.warn ? warned : quiet).match(told).hasMatch()) << c.count << ": " << told.toStdString();
    }
}

}  // namespace
}  // namespace lumenfold::testing
