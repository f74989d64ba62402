// InterpolationW: the 2D level-set panel. Its five buttons are the steps of the method:
// load a built-in point set (or, with the "…" beside it, a 2D cloud file), generate its distance function and velocity field,
// initialise the level function, then evolve and reinitialise it. Every signal a step
// makes is listed and drawn at once; a button stays disabled until the step before it has
// produced its input. The "smooth" box beside Evolve makes it use the distance-weighted
// smoothing flow instead of the convection. The six mesh fields and the box persist in
// the profile section "InterpolationW".
#pragma once

#include "app/control_panel.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace lumenfold {

class MainFrame;
class GLView;
class Pts2D;
class Ftn2D;
class Vf2D;

class InterpolationW : public QWidget, public SignalUser {
    Q_OBJECT
public:
    InterpolationW(MainFrame* frame, QWidget* parent);
    ~InterpolationW() override;

    void OnLoadPoints();
    // "…": a 2D cloud file of any format read (model/point_cloud.h), chosen in a file
    // dialog opened at the last one (profile key "points_file"), loaded as "Load points"
    // loads a built-in set and named after its file.
    void OnChoosePoints();
    // Loads the 2D cloud at `path`; false (after its message) when it cannot be read or
    // holds 3D points. Nothing is registered then.
    bool LoadPointsFrom(const QString& path);
    void OnGenerateDistance();
    void OnInitializeLevel();
    void OnEvolve();
    void OnReinitialize();
    // The point set, distance, velocity and level function its later steps read.
    bool uses(const SignalData* s) const override;

private:
    void UpdateData(bool save);
    void update_buttons();
    void show_points(Pts2D* points);

    QString m_x_from, m_x_to, m_x_size, m_y_from, m_y_to, m_y_size;
    int m_n_point_set = -1;
    bool m_smooth = false;  // the "smooth" box
    MainFrame* m_p_frame;
    GLView* m_p_view = nullptr;
    Pts2D* m_p_points = nullptr;
    Ftn2D* m_p_distance = nullptr;
    Vf2D* m_p_velocity = nullptr;
    Ftn2D* m_p_level = nullptr;

    QComboBox* m_point_set_combo = nullptr;
    QLineEdit *x_from_ = nullptr, *x_to_ = nullptr, *x_size_ = nullptr;
    QLineEdit *y_from_ = nullptr, *y_to_ = nullptr, *y_size_ = nullptr;
    QPushButton *load_ = nullptr, *choose_ = nullptr, *distance_ = nullptr, *init_ = nullptr, *evolve_ = nullptr,
                *reinit_ = nullptr;
    QCheckBox* smooth_ = nullptr;
};

}  // namespace lumenfold
