/*
 * Takes a 2D point set through distance function, velocity field and level function to an evolving
 * curve, one button handler per step. A handler does its work, releases the resulting signal to
 * the main frame, and keeps a raw pointer that the next step reads and update_buttons tests. The
 * mesh computations run through run_in_background, and their results are taken over only when the
 * outcome is done. Evolve and Reinitialize make no new signal: they change the level function in
 * place and restore a Snapshot if the step does not finish. The view they all draw in is obtained
 * when points are shown, so loading points has to come first.
 */
#include "processors/interpolation_w.h"

#include "app/dialog_layout.h"
#include "app/main_frame.h"
#include "app/profile.h"
#include "app/ui_helpers.h"
#include "levelset2d/interpolation_steps.h"
#include "levelset2d/point_sets.h"
#include "model/field_text.h"
#include "model/point_cloud.h"
#include "processors/background_step.h"
#include "processors/run_step.h"
#include "view/glview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace lumenfold {

namespace {
const QString kSection = QStringLiteral("InterpolationW");
// The order must match the fields arrays in the constructor and the destructor, which are paired
// with these keys by index: key 3, "y_from", goes with m_y_from.
const char* const kKeys[6] = {"x_from", "x_to", "x_size", "y_from", "y_to", "y_size"};
}  // namespace

InterpolationW::InterpolationW(MainFrame* frame, QWidget* parent) : QWidget(parent), m_p_frame(frame) {
    setObjectName(QStringLiteral("InterpolationW"));
    QString* fields[6] = {&m_x_from, &m_x_to, &m_x_size, &m_y_from, &m_y_to, &m_y_size};
    for (int i = 0; i < 6; ++i) *fields[i] = Profile::get_string(kSection, QString::fromLatin1(kKeys[i]));
    m_smooth = Profile::get_int(kSection, QStringLiteral("smooth"), 0, 0, 1) != 0;

    // The font is set before DialogUnits and the panel width are computed, because both are
    // derived from it.
    setFont(dialog_font());
    DialogUnits du(font());
    const int width = processor_panel_width(font());
    setFixedSize(width, du.y(141));
    place_label(this, du, QStringLiteral("Point set : "), QRect(5, 5, 35, 15), LabelStyle::right);
    m_point_set_combo = new QComboBox(this);
    m_point_set_combo->setObjectName(QStringLiteral("point_set"));
    m_point_set_combo->setGeometry(du.rect(40, 5, 90, 13));
    // Items are added in index order, so the combo box index is also the number that OnLoadPoints
    // passes to load_points.
    for (int i = 0; i < point_set_count; ++i) m_point_set_combo->addItem(QString::fromLatin1(point_set_names[i]));
    load_ = place_button(this, du, QStringLiteral("Load points"), QRect(5, 20, 140, 15), QStringLiteral("load_points"));
    // place_mesh_row hands the three edits of a row back through its last arguments. UpdateData
    // dereferences all six, so both rows must exist before it is first called.
    place_mesh_row(this, du, QStringLiteral("X mesh :"), 40, QStringLiteral("x"), false, &x_from_, &x_to_, &x_size_);
    place_mesh_row(this, du, QStringLiteral("Y mesh :"), 57, QStringLiteral("y"), false, &y_from_, &y_to_, &y_size_);
    distance_ = place_button(this, du, QStringLiteral("Generate distance function"), QRect(5, 75, 140, 15),
                             QStringLiteral("generate_distance"));
    init_ = place_button(this, du, QStringLiteral("Initialize level ftn"), QRect(5, 95, 70, 15),
                         QStringLiteral("initialize_level"));
    evolve_ = place_button(this, du, QStringLiteral("Evolve"), QRect(80, 95, 65, 15), QStringLiteral("evolve"));
    reinit_ =
        place_button(this, du, QStringLiteral("Reinitialize"), QRect(80, 115, 65, 15), QStringLiteral("reinitialize"));
    // The full-width buttons span the panel; the two columns below share it.
    stretch_to_panel(load_, width, du);
    // "…" at the right end of the "Load points" row: a cloud file instead of a built-in set.
    choose_ = place_choose_button(this, du, load_, 20,
                                  QStringLiteral("Load a 2D point cloud file (.npy, XYZ/CSV text, PLY)"));
    stretch_to_panel(distance_, width, du);
    share_two_columns(init_, {evolve_, reinit_}, width, du);
    // The box is positioned from evolve_, so it is placed after the two columns have been laid
    // out.
    smooth_ = place_smooth_box(this, du, evolve_);

    connect(load_, &QPushButton::clicked, this, [this] { OnLoadPoints(); });
    connect(choose_, &QPushButton::clicked, this, [this] { OnChoosePoints(); });
    connect(distance_, &QPushButton::clicked, this, [this] { OnGenerateDistance(); });
    connect(init_, &QPushButton::clicked, this, [this] { OnInitializeLevel(); });
    connect(evolve_, &QPushButton::clicked, this, [this] { OnEvolve(); });
    connect(reinit_, &QPushButton::clicked, this, [this] { OnReinitialize(); });

    // The combo box always opens on "Triangle 2D".
    if (m_n_point_set < 0) m_n_point_set = 0;
    // Copies the loaded values into the finished controls. No step has run yet, so update_buttons
    // then leaves only the two load buttons enabled.
    UpdateData(false);
    update_buttons();
}

InterpolationW::~InterpolationW() {
    // The edits are child widgets, which the QWidget base destructor deletes after this body, so
    // their text can still be read here.
    UpdateData(true);
    const QString* fields[6] = {&m_x_from, &m_x_to, &m_x_size, &m_y_from, &m_y_to, &m_y_size};
    for (int i = 0; i < 6; ++i) Profile::write_string(kSection, QString::fromLatin1(kKeys[i]), *fields[i]);
    // The chosen point set is not stored, which is why a new panel starts again at index 0.
    Profile::write_int(kSection, QStringLiteral("smooth"), m_smooth ? 1 : 0);
}

void InterpolationW::UpdateData(bool save) {
    // Here y_size comes before y_to, unlike in kKeys. Only the pairing with edits matters: index 4
    // is m_y_size and y_size_ in both arrays, so a change to one order must be made in the other.
    QString* members[6] = {&m_x_from, &m_x_to, &m_x_size, &m_y_from, &m_y_size, &m_y_to};
    QLineEdit* edits[6] = {x_from_, x_to_, x_size_, y_from_, y_size_, y_to_};
    for (int i = 0; i < 6; ++i) {
        if (save) *members[i] = edits[i]->text();
        else edits[i]->setText(*members[i]);
    }
    // The constructor has already turned the initial -1 into 0 when the first copy to the controls
    // happens; setCurrentIndex(-1) would leave the box without a selection.
    if (save) m_n_point_set = m_point_set_combo->currentIndex();
    else m_point_set_combo->setCurrentIndex(m_n_point_set);
    if (save) m_smooth = smooth_->isChecked();
    else smooth_->setChecked(m_smooth);
}

// The null test comes first because members of steps that have not run are null too, and a null
// argument would otherwise match them.
bool InterpolationW::uses(const SignalData* s) const {
    return s && (s == m_p_points || s == m_p_distance || s == m_p_velocity || s == m_p_level);
}

// Each condition repeats the guard at the top of the matching handler, so the two have to be
// changed together.
void InterpolationW::update_buttons() {
    distance_->setEnabled(m_p_points && m_p_view);
    init_->setEnabled(m_p_distance && m_p_view);
    evolve_->setEnabled(m_p_level && m_p_velocity && m_p_view);
    reinit_->setEnabled(m_p_level && m_p_view);
}

void InterpolationW::OnLoadPoints() {
    // Brings the combo box choice into m_n_point_set, which the next line uses.
    UpdateData(true);
    std::unique_ptr<Pts2D> points = load_points(m_n_point_set).made;
    if (!points) return;
    show_points(points.release());
}

void InterpolationW::OnChoosePoints() {
    const QString last = Profile::get_string(kSection, QStringLiteral("points_file"));
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Load points"), last.isEmpty() ? QDir::currentPath() : last,
        QStringLiteral("Point clouds (*.npy *.ply *.xyz *.csv *.txt *.NPY *.PLY *.XYZ *.CSV *.TXT);;All files (*)"),
        nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    // The path is stored before the file is read, so the dialog opens there next time even when
    // the load fails.
    Profile::write_string(kSection, QStringLiteral("points_file"), path);
    LoadPointsFrom(path);
}

bool InterpolationW::LoadPointsFrom(const QString& path) {
    UpdateData(true);
    const QFileInfo file(path);
    std::unique_ptr<Pts2D> points;
    // The outer pointer is assigned as the last act of the work, so a throw at an earlier point
    // leaves the panel and the frame as they were.
    if (!run_step(this, file.fileName() + QStringLiteral(": not enough memory for its points"), [&] {
            const std::string where = path.toStdString();
            const PointCloud cloud = read_point_cloud(where);
            if (cloud.count() == 0) throw FileError(where + ": holds no points");
            if (cloud.dims != 2)
                throw FileError(where +
                                ": holds 3D points (x, y, z); this panel reads 2D clouds (x, y), "
                                "Interpolation3DW reads 3D ones");
            auto made = std::make_unique<Pts2D>();
            made->points.allocate(cloud.count());
            static_assert(sizeof(Vec2) == 2 * sizeof(float), "Vec2 is two packed floats");
            // The coordinates lie in one flat run of floats, so the points (1, 2) and (3, 4) are
            // stored as 1, 2, 3, 4 and are read here as two Vec2. This holds only for dims == 2,
            // checked above, and the count is in points, not floats.
            made->points.copy_from(reinterpret_cast<const Vec2*>(cloud.coords.data()), cloud.count());
            // completeBaseName drops only the last suffix: "ring.v2.xyz" gives "ring.v2".
            made->name = file.completeBaseName().toStdString().c_str();
            points = std::move(made);
        }))
        return false;
    show_points(points.release());
    return true;
}

// Takes a released pointer and passes it on to the frame; m_p_points is kept only for reading by
// later steps.
void InterpolationW::show_points(Pts2D* points) {
    m_p_points = points;
    m_p_frame->add_signal(points);
    // A flat picture, seen from the top whatever the view was turned to before.
    m_p_frame->view()->UseViewState(false, true);
    // The later steps draw in the view returned here. While it is null, their guards turn them
    // away and their buttons stay disabled.
    m_p_view = m_p_frame->show_selected_signal(m_p_frame->current_selection());
    update_buttons();
}

void InterpolationW::OnGenerateDistance() {
    if (!m_p_points || !m_p_view) return;
    UpdateData(true);
    // Three texts per axis in the order from, to, size; the 2 passed below is the number of axes.
    const QString typed[6] = {m_x_from, m_x_to, m_x_size, m_y_from, m_y_to, m_y_size};
    if (std::optional<QString> why = mesh_field_problem(typed, 2)) {
        show_message(this, *why);
        return;
    }
    // These arrays own the characters that the constData pointers refer to, so they must live
    // until from_text has returned.
    QByteArray t[6] = {m_x_from.toLocal8Bit(), m_x_to.toLocal8Bit(), m_x_size.toLocal8Bit(),
                       m_y_from.toLocal8Bit(), m_y_to.toLocal8Bit(), m_y_size.toLocal8Bit()};
    Mesh2D mesh = mesh2d_from(MeshFields::from_text(t[0].constData(), t[1].constData(), t[2].constData(),
                                                    t[3].constData(), t[4].constData(), t[5].constData()));
    // Filled by the background work. On any outcome but done it is dropped with whatever it holds,
    // and the members keep pointing at the signals of the previous run.
    StepResult<DistanceSignals> result;
    if (run_in_background(this, m_p_frame, QStringLiteral("Generate distance function"),
                          QStringLiteral("Not enough memory for a %1 x %2 mesh.").arg(mesh.nx).arg(mesh.ny),
                          [&](const WorkContext& ctx) {
                              result = generate_distance_function(*m_p_points, mesh, ctx);
                          }) != StepOutcome::done)
        return;
    DistanceSignals& made = result.made;
    // The raw pointers are copied before release() empties the unique_ptrs, since the drawing
    // calls below still need them.
    m_p_distance = made.distance.get();
    m_p_velocity = made.velocity.get();
    m_p_frame->add_signal(made.distance.release(), "distance");
    m_p_frame->add_signal(made.velocity.release(), "velocity");
    // The distance is appended before the velocity. After the points this puts it at index 1,
    // where OnInitializeLevel expects to find it.
    m_p_view->AppendShown(m_p_distance);
    m_p_view->AppendShown(m_p_velocity);
    m_p_view->UseViewState(false, false);
    m_p_view->BuildScene();
    m_p_view->RenderScene();
    update_buttons();
    // The distance is made all the same; the user hears why the curve will be open.
    if (!result.note.empty()) show_message(this, QString::fromStdString(result.note));
}

void InterpolationW::OnInitializeLevel() {
    if (!m_p_distance || !m_p_view) return;
    std::unique_ptr<Ftn2D> level;
    if (run_in_background(this, m_p_frame, QStringLiteral("Initialize level ftn"),
                          QStringLiteral("Not enough memory for the level function."), [&](const WorkContext& ctx) {
                              // The result goes to a local first, so a cancelled or failed run
                              // leaves m_p_level unchanged.
                              level = initialize_level_function(*m_p_distance, ctx).made;
                          }) != StepOutcome::done)
        return;
    m_p_level = level.get();
    m_p_frame->add_signal(level.release(), "level");
    // After the regular sequence the second displayed signal is the distance function;
    // with fewer than two shown (after "OpenGL View") nothing is taken out.
    if (m_p_view->ShownCount() >= 2) m_p_view->RemoveShownAt(1);
    // In the regular sequence the view held points, distance, velocity; with index 1 removed and
    // the level appended it holds points, velocity, level.
    m_p_view->AppendShown(m_p_level);
    m_p_view->UseViewState(false, false);
    m_p_view->BuildScene();
    m_p_view->RenderScene();
    update_buttons();
}

void InterpolationW::OnEvolve() {
    if (!m_p_level || !m_p_velocity || !m_p_view) return;
    // The level function changes in place: a Cancel (or a failure) puts it back as it was.
    std::optional<Snapshot> before;
    // Making the copy can itself run out of memory. It is done before any change, so a failure
    // here needs no undoing.
    if (!run_step(this, QStringLiteral("Not enough memory to keep the level function while it evolves."),
                  [&] { before.emplace(m_p_level); }))
        return;
    // The "smooth" box is read here, on the window's thread, before the work starts.
    const bool smooth = smooth_->isChecked() && m_p_distance;
    if (run_in_background(this, m_p_frame, QStringLiteral("Evolve"),
                          QStringLiteral("Not enough memory to evolve the level function."),
                          [&](const WorkContext& ctx) {
                              // smooth is true only when m_p_distance is set, so the dereference
                              // in this branch never meets a null pointer.
                              if (smooth) (void)smooth_evolve_step(*m_p_level, *m_p_velocity, *m_p_distance, default_cfl, ctx);
                              else (void)evolve_step(*m_p_level, *m_p_velocity, default_cfl, ctx);
                          }) != StepOutcome::done) {
        // The work may have stopped partway through its changes. With the old values back, the
        // list and the drawing need no refresh.
        before->restore();
        return;
    }
    // Drops the kept copy before the scene is rebuilt, as it is no longer needed.
    before.reset();
    // The level function changed in place: its list line and its drawing follow.
    m_p_frame->refresh_signal_list();
    // The signal object is the same one as before, so it is neither listed nor appended again;
    // rebuilding the scene picks up its new values.
    m_p_view->BuildScene();
    m_p_view->RenderScene();
}

// Needs only the level function, not the velocity or the distance, and follows the same keep, run,
// restore or redraw order as OnEvolve.
void InterpolationW::OnReinitialize() {
    if (!m_p_level || !m_p_view) return;
    std::optional<Snapshot> before;
    if (!run_step(this, QStringLiteral("Not enough memory to keep the level function while it is reinitialized."),
                  [&] { before.emplace(m_p_level); }))
        return;
    if (run_in_background(this, m_p_frame, QStringLiteral("Reinitialize"),
                          QStringLiteral("Not enough memory to reinitialize the level function."),
                          [&](const WorkContext& ctx) { reinitialize_step(*m_p_level, ctx); }) != StepOutcome::done) {
        // Covers failure as well as Cancel, so a half reinitialized function is not left behind.
        before->restore();
        return;
    }
    before.reset();
    m_p_frame->refresh_signal_list();
    m_p_view->BuildScene();
    m_p_view->RenderScene();
}

}  // namespace lumenfold
