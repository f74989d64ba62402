// GLView: the OpenGL view at the right of the main window, a QOpenGLWidget with a legacy
// (compatibility-profile) context. The scene side (displayed signals, flags, colour map,
// lighting, framing and drawing) is a Scene; the view records it into vertex arrays (a
// GeometrySink), draws them at every paint, and turns, zooms and pans it with the mouse.
// A large picture (more nodes than background_nodes()) is recorded on a worker thread by
// the build runner (a step with progress and Cancel) from a copy of the scene, while the
// old picture goes on being drawn and turned; nothing is ever compiled on this thread.
//  - left drag turns 0.1 degree per pixel (vertical about x, horizontal about y, the
//    horizontal sense reversed while the picture is upside down); a release while the
//    pointer is still moving (last move at most 0.1 s before) whose last step exceeded
//    0.5 degree on either axis keeps it spinning every 33 ms;
//  - right drag zooms, both buttons pan (the picture follows the cursor one to one);
//  - every rebuild resets pan and zoom; the angles and a running spin stay.
// The projection keeps the view's proportions (the cube fits the shorter side); the axes
// triad and the colour legend are drawn over the picture at every paint.
#pragma once

#include "model/work_context.h"
#include "scene/geometry_sink.h"
#include "scene/scene.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QString>

#include <functional>
#include <memory>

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
    // Frames the displayed signals and records the picture (deferred until the GL context
    // exists and while busy); resets pan and zoom. A large picture is recorded by the build
    // runner, if there is one: this returns when it is done; a Cancel (or a failure) shows
    // nothing (the displayed list is emptied) and says so in picture_note.
    void BuildScene();
    // Runs work(ctx) on a worker thread behind a progress dialog (the window's step
    // machinery); returns true when it ran through, false when cancelled or failed.
    using BuildRunner = std::function<bool(const std::function<void(const WorkContext&)>& work)>;
    void set_build_runner(BuildRunner runner) { m_build_runner = std::move(runner); }
    // Pictures of more nodes than this (the displayed signals' nodes and points summed)
    // are recorded in the background; tests lower it.
    static long long background_nodes();
    static void set_background_nodes_for_testing(long long nodes);
    // The nodes the displayed signals have, summed.
    long long shown_nodes() const;
    // What the last build says about the picture (drawn with fewer nodes, or not drawn
    // because the drawing was cancelled); empty when all of it is shown.
    const QString& picture_note() const { return m_picture_note; }
    // The recorded picture (null before the first build).
    const GeometrySink* recorded_picture() const { return m_geometry.get(); }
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
    // How many times the picture has been recorded.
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

signals:
    // After every build: picture_note() (empty when all of it is shown).
    void picture_noted(const QString& note);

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
    // Records the picture where it has to be: here when it is small or there is no
    // runner, else through the runner (only from a fresh call, never inside a paint).
    bool wants_background() const;
    void build_in_background();
    void set_note(const QString& note);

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
    std::shared_ptr<const GeometrySink> m_geometry;
    BuildRunner m_build_runner;
    bool m_b_building = false;      // a background build is running
    bool m_b_build_queued = false;  // a background build will start from the event loop
    QString m_picture_note;
};

}  // namespace lumenfold
