#include "processors/interpolation3d_w.h"

#include "app/dialog_layout.h"
#include "app/main_frame.h"
#include "app/profile.h"
#include "app/ui_helpers.h"
#include "model/data_files.h"
#include "model/field_text.h"
#include "processors/background_step.h"
#include "processors/run_step.h"
#include "view/glview.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <optional>

namespace lumenfold {

namespace {
const QString kSection = QStringLiteral("Interpolation3DW");
const char* const kKeys[9] = {"x_from", "x_to", "x_size", "y_from", "y_to", "y_size", "z_from", "z_to", "z_size"};

// The box after a timed step: its timing line ("time for dist : 12"), then its note when
// it has one.
template <class Made>
QString timing_box(const char* format, const StepResult<Made>& r) {
    std::string text = format_timing(format, r.timing.milliseconds);
    if (!r.note.empty()) text += "\n" + r.note;
    return QString::fromStdString(text);
}
}  // namespace

Interpolation3DW::Interpolation3DW(MainFrame* frame, QWidget* parent) : QWidget(parent), m_p_frame(frame) {
    setObjectName(QStringLiteral("Interpolation3DW"));
    QString* fields[9] = {&m_x_from, &m_x_to, &m_x_size, &m_y_from, &m_y_to, &m_y_size, &m_z_from, &m_z_to, &m_z_size};
    for (int i = 0; i < 9; ++i) *fields[i] = Profile::get_string(kSection, QString::fromLatin1(kKeys[i]));
    m_smooth = Profile::get_int(kSection, QStringLiteral("smooth"), 0, 0, 1) != 0;

    setFont(dialog_font());
    DialogUnits du(font());
    const int width = processor_panel_width(font());
    setFixedSize(width, du.y(141));
    load_ = place_button(this, du, QStringLiteral("Load points"), QRect(5, 5, 140, 15), QStringLiteral("load_points"));
    place_mesh_row(this, du, QStringLiteral("X mesh :"), 30, QStringLiteral("x"), false, &x_from_, &x_to_, &x_size_);
    place_mesh_row(this, du, QStringLiteral("Y mesh :"), 42, QStringLiteral("y"), false, &y_from_, &y_to_, &y_size_);
    place_mesh_row(this, du, QStringLiteral("Z mesh :"), 55, QStringLiteral("z"), false, &z_from_, &z_to_, &z_size_);
    distance_ = place_button(this, du, QStringLiteral("Generate distance function"), QRect(5, 75, 140, 15),
                             QStringLiteral("generate_distance"));
    tagging_ =
        place_button(this, du, QStringLiteral("Fast Tagging"), QRect(5, 95, 70, 15), QStringLiteral("fast_tagging"));
    evolve_ = place_button(this, du, QStringLiteral("Evolve"), QRect(80, 95, 65, 15), QStringLiteral("evolve"));
    reinit_ =
        place_button(this, du, QStringLiteral("Reinitialize"), QRect(80, 115, 65, 15), QStringLiteral("reinitialize"));
    // The full-width buttons span the panel; the two columns below share it.
    stretch_to_panel(load_, width, du);
    // "…" at the right end of the "Load points" row.
    choose_ = place_choose_button(this, du, load_, 5,
                                  QStringLiteral("Load a point cloud file (.pts, .npy, XYZ/CSV text, PLY)"));
    stretch_to_panel(distance_, width, du);
    share_two_columns(tagging_, {evolve_, reinit_}, width, du);
    smooth_ = place_smooth_box(this, du, evolve_);

    connect(load_, &QPushButton::clicked, this, [this] { OnLoadPoints(); });
    connect(choose_, &QPushButton::clicked, this, [this] { OnChoosePoints(); });
    connect(distance_, &QPushButton::clicked, this, [this] { OnGenerateDistance(); });
    connect(tagging_, &QPushButton::clicked, this, [this] { OnFastTagging(); });
    connect(evolve_, &QPushButton::clicked, this, [this] { OnEvolve(); });
    connect(reinit_, &QPushButton::clicked, this, [this] { OnReinitialize(); });
    UpdateData(false);
    update_buttons();
}

Interpolation3DW::~Interpolation3DW() {
    UpdateData(true);
    const QString* fields[9] = {&m_x_from, &m_x_to,   &m_x_size, &m_y_from, &m_y_to,
                                &m_y_size, &m_z_from, &m_z_to,   &m_z_size};
    for (int i = 0; i < 9; ++i) Profile::write_string(kSection, QString::fromLatin1(kKeys[i]), *fields[i]);
    Profile::write_int(kSection, QStringLiteral("smooth"), m_smooth ? 1 : 0);
}

void Interpolation3DW::UpdateData(bool save) {
    QString* members[9] = {&m_x_from, &m_x_to, &m_x_size, &m_y_from, &m_y_size, &m_y_to, &m_z_from, &m_z_size, &m_z_to};
    QLineEdit* edits[9] = {x_from_, x_to_, x_size_, y_from_, y_size_, y_to_, z_from_, z_size_, z_to_};
    for (int i = 0; i < 9; ++i) {
        if (save) *members[i] = edits[i]->text();
        else edits[i]->setText(*members[i]);
    }
    if (save) m_smooth = smooth_->isChecked();
    else smooth_->setChecked(m_smooth);
}

void Interpolation3DW::register_made(std::unique_ptr<SignalData> made) {
    SignalData* s = made.release();
    if (s == m_steps.distance()) m_p_frame->add_signal(s, "distance");
    else if (s == m_steps.signed_function()) m_p_frame->add_signal(s, "signed");
    else m_p_frame->add_signal(s);
}

bool Interpolation3DW::uses(const SignalData* s) const {
    return s && (s == m_steps.points() || s == m_steps.distance() || s == m_steps.signed_function());
}

void Interpolation3DW::update_buttons() {
    distance_->setEnabled(m_steps.points() != nullptr);
    tagging_->setEnabled(m_steps.distance() != nullptr);
    evolve_->setEnabled(m_steps.signed_function() != nullptr);
    reinit_->setEnabled(m_steps.signed_function() != nullptr);
}

void Interpolation3DW::OnLoadPoints() {
    std::string path;
    // The current folder's dinosaur.pts, else the installed one (the message names the folders).
    if (!run_step(this, QStringLiteral("dinosaur.pts: not enough memory for its points"),
                  [&] { path = find_data_file("dinosaur.pts"); }))
        return;
    LoadPointsFrom(QString::fromStdString(path), QStringLiteral("dinosaur"));
}

void Interpolation3DW::OnChoosePoints() {
    const QString last = Profile::get_string(kSection, QStringLiteral("points_file"));
    const QString start = last.isEmpty() ? QDir::currentPath() : last;
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Load points"), start,
        QStringLiteral(
            "Point clouds (*.pts *.npy *.ply *.xyz *.csv *.txt *.PTS *.NPY *.PLY *.XYZ *.CSV *.TXT);;All files (*)"),
        nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    Profile::write_string(kSection, QStringLiteral("points_file"), path);
    LoadPointsFrom(path);
}

bool Interpolation3DW::LoadPointsFrom(const QString& path, const QString& name) {
    StepResult<std::unique_ptr<Pts3D>> loaded;
    const QFileInfo file(path);
    const std::string signal_name = (name.isEmpty() ? file.completeBaseName() : name).toStdString();
    if (!run_step(this, file.fileName() + QStringLiteral(": not enough memory for its points"),
                  [&] { loaded = m_steps.load_points(path.toStdString(), signal_name); }))
        return false;
    Pts3D* points = loaded.made.get();
    register_made(std::move(loaded.made));
    GLView* view = m_p_frame->view();
    view->ClearShown();
    view->AppendShown(points);
    // The cloud and everything made from it: one common scale for the three axes.
    view->UseViewState(true, false);
    view->BuildScene();
    view->RenderScene();
    update_buttons();
    return true;
}

void Interpolation3DW::OnGenerateDistance() {
    if (!m_steps.points()) return;
    UpdateData(true);
    const QString typed[9] = {m_x_from, m_x_to, m_x_size, m_y_from, m_y_to, m_y_size, m_z_from, m_z_to, m_z_size};
    if (std::optional<QString> why = mesh_field_problem(typed, 3)) {
        show_message(this, *why);
        return;
    }
    QByteArray t[9] = {m_x_from.toLocal8Bit(), m_x_to.toLocal8Bit(), m_x_size.toLocal8Bit(),
                       m_y_from.toLocal8Bit(), m_y_to.toLocal8Bit(), m_y_size.toLocal8Bit(),
                       m_z_from.toLocal8Bit(), m_z_to.toLocal8Bit(), m_z_size.toLocal8Bit()};
    Mesh3D mesh = mesh3d_from(MeshFields::from_text(t[0].constData(), t[1].constData(), t[2].constData(),
                                                    t[3].constData(), t[4].constData(), t[5].constData(),
                                                    t[6].constData(), t[7].constData(), t[8].constData()));
    StepResult<std::unique_ptr<Ftn3DLocal>> result;
    if (run_step_in_background(
            QStringLiteral("Generate distance function"),
            QStringLiteral("Not enough memory for a %1 x %2 x %3 mesh.").arg(mesh.nx).arg(mesh.ny).arg(mesh.nz),
            [&] { result = m_steps.generate_distance_function(mesh); },
            [&] { return result.made != nullptr; }) != StepOutcome::done)
        return;
    if (!result.made) return;
    // The distance is listed once the timing box has been closed.
    show_message(this, timing_box(dist_timing_format, result));
    Ftn3DLocal* distance = result.made.get();
    register_made(std::move(result.made));
    GLView* view = m_p_frame->view();
    view->AppendShown(distance);
    view->UseViewState(true, false);
    view->BuildScene();
    view->RenderScene();
    update_buttons();
}

void Interpolation3DW::OnFastTagging() {
    if (!m_steps.distance()) return;
    StepResult<std::unique_ptr<Ftn3DLocal>> result;
    if (run_step_in_background(
            QStringLiteral("Fast Tagging"), QStringLiteral("Not enough memory for the signed function."),
            [&] { result = m_steps.fast_tagging(); }, [&] { return result.made != nullptr; }) != StepOutcome::done)
        return;
    if (!result.made) return;
    // The timing, then what the tagging found when there is something to say (gaps it
    // closed, no inside, a band in pieces); the signed function is listed once the box
    // has been closed.
    show_message(this, timing_box(tagging_timing_format, result));
    Ftn3DLocal* signed_fn = result.made.get();
    register_made(std::move(result.made));
    GLView* view = m_p_frame->view();
    // After the usual sequence the second displayed signal is the distance function; with
    // fewer than two shown (after "OpenGL View") nothing is taken out.
    if (view->ShownCount() >= 2) view->RemoveShownAt(1);
    view->AppendShown(signed_fn);
    view->UseViewState(true, false);
    view->BuildScene();
    view->RenderScene();
    update_buttons();
}

void Interpolation3DW::OnEvolve() {
    if (!m_steps.signed_function()) return;
    // The velocity made by the first Evolve after a new distance function stays with the steps.
    m_steps.smooth = smooth_->isChecked();
    run_in_place(QStringLiteral("Evolve"), QStringLiteral("Not enough memory for the velocity field."),
                 [&] { (void)m_steps.evolve(1); });
}

void Interpolation3DW::OnReinitialize() {
    if (!m_steps.signed_function()) return;
    run_in_place(QStringLiteral("Reinitialize"),
                 QStringLiteral("Not enough memory to reinitialize the signed function."),
                 [&] { (void)m_steps.reinitialize(); });
}

StepOutcome Interpolation3DW::run_step_in_background(const QString& step, const QString& out_of_memory,
                                                     const std::function<void()>& work,
                                                     const std::function<bool()>& made) {
    const Interpolation3DSteps::Inputs kept = m_steps.inputs();
    const StepOutcome outcome = run_in_background(this, m_p_frame, step, out_of_memory, [&](const WorkContext& ctx) {
        m_steps.set_context(ctx);
        work();
    });
    // The context lived for this step only.
    m_steps.set_context(default_context());
    // A Cancel that came after the steps had taken their new result in (the diagnostics
    // after the work ask too, so only in its last moments): the steps forget it again and
    // the caller drops it, so nothing is registered.
    if (outcome == StepOutcome::cancelled && made && made()) m_steps.restore(kept);
    return outcome;
}

void Interpolation3DW::run_in_place(const QString& step, const QString& out_of_memory,
                                    const std::function<void()>& work) {
    // The signed function changes in place: a Cancel (or a failure) puts it back as it was.
    std::optional<Snapshot> before;
    if (!run_step(this, QStringLiteral("Not enough memory to keep the signed function while it changes."),
                  [&] { before.emplace(m_steps.signed_function()); }))
        return;
    if (run_step_in_background(step, out_of_memory, work) != StepOutcome::done) {
        before->restore();
        return;
    }
    before.reset();
    // The view and the Signals list show the signed function as it is now.
    redraw();
}

void Interpolation3DW::redraw() {
    m_p_frame->refresh_signal_list();
    GLView* view = m_p_frame->view();
    view->BuildScene();
    view->RenderScene();
}

}  // namespace lumenfold
