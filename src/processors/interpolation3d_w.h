// Interpolation3DW: the 3D level-set panel. "Load points" reads "dinosaur.pts" from the
// current directory (else the installed sample) and shows the cloud alone with one common
// scale for the three axes; the "…" beside it chooses a cloud file of any format read
// (model/point_cloud.h), remembered in the profile as "points_file";
// "Generate distance function" builds the narrow-band distance on the typed mesh and
// "Fast Tagging" signs it, each reporting its running time in a message box; "Evolve" and
// "Reinitialize" change the signed function in place; the "smooth" box beside Evolve makes
// it use the distance-weighted smoothing flow instead of the convection. A button stays
// disabled until the step before it has produced its input. The nine mesh fields and the
// box persist in the profile section "Interpolation3DW".
#pragma once

#include "levelset3d/interpolation3d_steps.h"

#include "app/control_panel.h"
#include "processors/background_step.h"

#include <QString>
#include <QWidget>

#include <functional>

#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace lumenfold {

class MainFrame;

class Interpolation3DW : public QWidget, public SignalUser {
    Q_OBJECT
public:
    Interpolation3DW(MainFrame* frame, QWidget* parent);
    ~Interpolation3DW() override;

    void OnLoadPoints();
    // "…": a file chooser opened at the last file chosen; the chosen file is loaded.
    void OnChoosePoints();
    // Loads the cloud at `path` as "Load points" does, named `name` (the file's base name
    // when empty); false (after its message) on failure.
    bool LoadPointsFrom(const QString& path, const QString& name = QString());
    void OnGenerateDistance();
    void OnFastTagging();
    void OnEvolve();
    void OnReinitialize();

    const Interpolation3DSteps& steps() const { return m_steps; }
    // The point set, distance and signed function its later steps read.
    bool uses(const SignalData* s) const override;

private:
    void UpdateData(bool save);
    void update_buttons();
    // Hands a signal a step made to the frame, which owns it from then on.
    void register_made(std::unique_ptr<SignalData> made);
    // Re-describes the list's lines, rebuilds the scene from the displayed signals and
    // draws it (after Evolve and Reinitialize, which change the signed function in place).
    void redraw();
    // Runs one of the steps' calls in the background. `made` says whether the call ran
    // through and handed a new result back; such a result is kept even when Cancel came
    // too late to stop it, since the steps already point at it.
    StepOutcome run_step_in_background(const QString& step, const QString& out_of_memory,
                                       const std::function<void()>& work, const std::function<bool()>& made = {});
    // Evolve and Reinitialize: the signed function is kept and put back unless the step
    // runs through; then the list and the view show it as it is.
    void run_in_place(const QString& step, const QString& out_of_memory, const std::function<void()>& work);

    QString m_x_from, m_x_to, m_x_size, m_y_from, m_y_size, m_y_to, m_z_from, m_z_size, m_z_to;
    bool m_smooth = false;  // the "smooth" box
    MainFrame* m_p_frame;
    Interpolation3DSteps m_steps;

    QLineEdit *x_from_ = nullptr, *x_to_ = nullptr, *x_size_ = nullptr;
    QLineEdit *y_from_ = nullptr, *y_to_ = nullptr, *y_size_ = nullptr;
    QLineEdit *z_from_ = nullptr, *z_to_ = nullptr, *z_size_ = nullptr;
    QPushButton *load_ = nullptr, *choose_ = nullptr, *distance_ = nullptr, *tagging_ = nullptr, *evolve_ = nullptr,
                *reinit_ = nullptr;
    QCheckBox* smooth_ = nullptr;
};

}  // namespace lumenfold
