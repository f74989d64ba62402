// GLView: the OpenGL view at the right of the main window, a QOpenGLWidget with a legacy
// (compatibility-profile) context. The scene side (displayed signals, flags, colour map,
// lighting, framing and drawing) is a Scene; the view compiles it into display list 1,
// replays it at every paint, and turns, zooms and pans it with the mouse:
//  - left drag turns 0.1 degree per pixel (vertical about x, horizontal about y, the
//    horizontal sense reversed while the picture is upside down); a release while the
//    pointer is still moving (last move at most 0.1 s before) whose last step exceeded
//    0.5 degree on either axis keeps it spinning every 33 ms;
//  - right drag zooms, both buttons pan (the picture follows the cursor one to one);
//  - every rebuild resets pan and zoom; the angles and a running spin stay.
// The projection keeps the view's proportions (the cube fits the shorter side); the axes
// triad and the colour legend are drawn over the picture at every paint.
#pragma once

#include "scene/scene.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QString>

class QMessageBox;

namespace lumenfold {

// Widens a message box so that the window manager shows its whole title ("Lumenfold",
// not "Lu...d"); the view's set-up error and every panel message use it.
void keep_title_whole(QMessageBox& box);

class GLView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit GLView(QWidget* parent = nullptr);
    ~GLView() override;

    // --- scene operations --------------------------------------------------------------
    // Frames the displayed signals and compiles display list 1 (deferred until the GL
    // context exists); resets pan and zoom.
    void BuildScene();
    // Schedules a redraw of the compiled scene.
    void RenderScene();
    // While a step works on the displayed signals in the background the view replays its
    // compiled picture and holds every rebuild (BuildScene, a resize); the held rebuild is
    // made when it is no longer busy.
    void set_busy(bool busy);
    bool busy() const { return m_b_busy; }
    // Sets both angles (degrees) and redraws without rebuilding; a running spin continues.
    void SetRotation(float rot_x, float rot_y);
    // The view state a picture is drawn with, set by whoever shows it so that no picture
    // depends on what was shown before: one common scale for the three axes or not, and
    // (for a flat picture that must be seen from the top) the angles back at 0, no spin.
    // Takes effect at the next BuildScene.
    void UseViewState(bool equal_scale, bool reset_angles);
    // Stops a running spin.
    void StopSpin();
    // "Reset view": no spin, angles 0, pan and zoom identity; redraws without rebuilding.
    void ResetView();
    // Scene units of the projection per logical pixel.
    float units_per_pixel() const;
    void ShowLevelZero();
    void ShowSection1();
    void ShowSection2();
    void ClearShown() { m_scene.ClearShown(); }
    void AppendShown(SignalData* s) { m_scene.AppendShown(s); }
    void RemoveShownAt(int index) { m_scene.RemoveShownAt(index); }
    int ShownCount() const { return m_scene.ShownCount(); }
    SignalData* ShownAt(int index) const { return m_scene.ShownAt(index); }

    Scene& scene() { return m_scene; }
    const Scene& scene() const { return m_scene; }

    // Brings both angles into [-360, 360].
    void WrapAngles();

    float rot_x() const { return m_f_rot_x; }
    float rot_y() const { return m_f_rot_y; }
    float spin_x() const { return m_f_spin_x; }
    float spin_y() const { return m_f_spin_y; }
    bool spinning() const { return m_spin_timer.isActive(); }
    // How many times display list 1 has been compiled.
    int build_count() const { return m_n_builds; }
    // How many frames have been painted.
    int paint_count() const { return m_n_paints; }
    // The set-up failure shown to the user ("wglCreateContext::Error", ...); empty when
    // the view works.
    const QString& setup_failure() const { return m_setup_failure; }
    // The GL_VERSION string of the context, once it exists.
    const QString& gl_version() const { return m_gl_version; }

    // Test hook: the set-up step (1 to 4, in the order of the four messages) that the next
    // initialisation pretends has failed; 0 for none.
    static void fail_setup_step_for_testing(int step);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void OnLButtonDown(int x, int y);
    void OnRButtonDown(int x, int y);
    void OnMouseMove(bool left, bool right, int x, int y);
    void OnLButtonUp();
    void OnRButtonUp();
    void OnTimer();
    void report_setup_failure(const QString& text);
    void compile_now();

    Scene m_scene;
    float m_f_rot_x = 0, m_f_rot_y = 0;
    float m_f_spin_x = 0, m_f_spin_y = 0;
    bool m_b_drag = false;
    bool m_b_zoom = false;
    int m_n_last_x = 0, m_n_last_y = 0;
    QBasicTimer m_spin_timer;
    bool m_b_ready = false;
    bool m_b_build_pending = true;
    bool m_b_busy = false;
    int m_n_builds = 0;
    int m_n_paints = 0;
    QElapsedTimer m_last_move;      // since the last drag event
    quint64 m_last_move_stamp = 0;  // that event's own time (ms), 0 when it had none
    qint64 m_release_gap_ms = 0;    // from the last drag event to the left release
    QString m_setup_failure;
    QString m_gl_version;
};

}  // namespace lumenfold
