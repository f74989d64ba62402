/*
 * Walks the panel's button sequence without the panel. Six edit texts become a mesh, a numbered
 * point set on that mesh gives a distance field and a velocity, the distance gives a level
 * function, and evolving and then reinitialising change that level function in place. The first
 * test runs these steps in that order, each using what an earlier one made. The second gives the
 * chain mesh texts it can't use and expects MeshError.
 */
#include "levelset2d/interpolation_steps.h"

#include "levelset2d/distance2d.h"
#include "levelset2d/level_function.h"
#include "model/errors.h"
#include "model/field_text.h"

#include <gtest/gtest.h>

using namespace lumenfold;

namespace {
// The panel's mesh from its six edit texts.
Mesh2D panel_mesh(const char* x_from, const char* x_to, const char* x_size, const char* y_from, const char* y_to,
                  const char* y_size) {
    return mesh2d_from(MeshFields::from_text(x_from, x_to, x_size, y_from, y_to, y_size));
}
}  // namespace

TEST(InterpolationSteps, RegularSequenceMakesThePanelsSignals) {
    auto pts = load_points(0).made;
    ASSERT_TRUE(pts);
    EXPECT_STREQ(pts->name.c_str(), "Triangle 2D");
    // An index with no set behind it gives a null `made` instead of throwing, so a caller has to
    // test the pointer before using it.
    EXPECT_EQ(load_points(5).made, nullptr);

    // 21 nodes over [-2, 2] are 4 / 20 = 0.2 apart, so node (i, j) lies at (-2 + 0.2 i, -2 + 0.2
    // j) and node (10, 13), used below, at (0, 0.6).
    const Mesh2D m = panel_mesh("-2", "2", "21", "-2", "2", "21.9");
    EXPECT_EQ(m.nx, 21);
    EXPECT_EQ(m.ny, 21);  // truncated
    StepResult<DistanceSignals> made = generate_distance_function(*pts, m);
    EXPECT_EQ(made.note, "");  // the triangle lies inside the mesh box
    EXPECT_GE(made.timing.milliseconds, 0);
    DistanceSignals s = std::move(made.made);
    EXPECT_EQ(s.distance->type_tag(), "Ftn2D");
    EXPECT_STREQ(s.distance->name.c_str(), "");
    EXPECT_EQ(s.velocity->type_tag(), "Vf2D");
    // The name is the source's name plus " gradient"; the distance has an empty name, hence the
    // leading blank.
    EXPECT_STREQ(s.velocity->name.c_str(), " gradient");

    // The velocity is minus the gradient, and points towards the data away from it.
    Ftn2D d;
    Distance2D().compute(*pts, m, d);
    Vf2D g;
    gradient(d, g);
    for (int i = 0; i < 21; ++i)
        for (int j = 0; j < 21; ++j) {
            // Exact comparison is fine here: negating a float never rounds.
            EXPECT_EQ(s.velocity->vectors.at(i, j).x, -g.vectors.at(i, j).x);
            EXPECT_EQ(s.velocity->vectors.at(i, j).y, -g.vectors.at(i, j).y);
        }
    EXPECT_NEAR(s.velocity->vectors.at(0, 0).length(), 1.0f, 0.05f);  // unit slope away from the data
    EXPECT_GT(s.velocity->vectors.at(0, 0).x, 0.0f);                  // node (-2, -2): data lies to the right
    EXPECT_GT(s.velocity->vectors.at(0, 0).y, 0.0f);

    auto level = initialize_level_function(*s.distance).made;
    EXPECT_STREQ(level->name.c_str(), "");
    EXPECT_LT(level->values.at(0, 0), 0.0f);    // outside
    EXPECT_GT(level->values.at(10, 13), 0.0f);  // inside the triangle

    // Evolving moves the zero level; reinitialising keeps the sign of every node.
    const float before = level->values.at(10, 13);
    const InPlace evolved = evolve_step(*level, *s.velocity).made;
    EXPECT_TRUE(evolved.changed);
    EXPECT_GE(evolved.substeps, 1);
    EXPECT_NE(level->values.at(10, 13), before);
    // The copy has to be taken between the two steps, since reinitialising overwrites the level
    // function. The reset gives it the same mesh first, so the cells line up.
    Ftn2D copy;
    copy.reset(level->mesh);
    copy.values.copy_cells_from(level->values.data);
    EXPECT_TRUE(reinitialize_step(*level).made.changed);
    for (int i = 0; i < 21; ++i)
        for (int j = 0; j < 21; ++j) EXPECT_EQ(level->values.at(i, j) < 0, copy.values.at(i, j) < 0);
}

TEST(InterpolationSteps, EmptyOrGarbageFieldsAreRefusedAsMeshErrors) {
    auto pts = load_points(1).made;
    // Empty texts still make a mesh, with no nodes; the refusal comes from the distance step.
    const Mesh2D empty = panel_mesh("", "", "", "", "", "");
    EXPECT_EQ(empty.nx, 0);
    EXPECT_THROW(generate_distance_function(*pts, empty), MeshError);
    EXPECT_THROW(generate_distance_function(*pts, panel_mesh("0", "1", "1e30", "0", "1", "nan")), MeshError);
    EXPECT_THROW(generate_distance_function(*pts, panel_mesh("0", "1", "abc", "0", "1", "5")), MeshError);
    // A size below the int range ends up as the smallest int. It is written as a difference
    // because 2147483648 doesn't fit a 32-bit int before the minus is applied.
    EXPECT_EQ(panel_mesh("0", "1", "-1e30", "0", "1", "3").nx, -2147483647 - 1);
}
