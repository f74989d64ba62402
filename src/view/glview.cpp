#include "view/glview.h"

#include "view/gl_scene.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>

#include <GL/gl.h>
#include <algorithm>
#include <cmath>

namespace lumenfold {

namespace {
int g_failing_step = 0;
long long g_background_nodes = 1'000'000;
const char* const kSetupMessages[4] = {"ChoosePixelFormat::Error", "SetPixelFormat::Error", "wglCreateContext::Error",
                                       "wglMakeCurrent::Error"};
}  // namespace

void keep_title_whole(QMessageBox& box) {
    // A message box is as narrow as its text; the window manager then shortens the title
    // ("Lu...d"). A spanning spacer keeps the box wide enough for the title and its buttons.
    QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
    const int title = fm.horizontalAdvance(box.windowTitle()) * 2 + 160;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(std::max(title, 260), 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

void GLView::fail_setup_step_for_testing(int step) { g_failing_step = step; }
long long GLView::background_nodes() { return g_background_nodes; }
void GLView::set_background_nodes_for_testing(long long nodes) { g_background_nodes = nodes; }

GLView::GLView(QWidget* parent) : QOpenGLWidget(parent) {
    setMouseTracking(false);
    setFocusPolicy(Qt::ClickFocus);
}

GLView::~GLView() { m_spin_timer.stop(); }

void GLView::report_setup_failure(const QString& text) {
    if (!m_setup_failure.isEmpty()) return;
    m_setup_failure = text;
    m_b_ready = false;
    // The window is not created: the frame goes on with an empty area right of the panel.
    QPointer<GLView> self(this);
    QTimer::singleShot(0, this, [self, text] {
        if (!self) return;
        self->hide();
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Lumenfold"), text, QMessageBox::Ok, self->window());
        box.setObjectName(QStringLiteral("gl_setup_error"));
        keep_title_whole(box);
        box.exec();
    });
}

void GLView::showEvent(QShowEvent* e) {
    QOpenGLWidget::showEvent(e);
    // A context that cannot be created never reaches initializeGL; by the time the shown
    // view has been laid out and painted, a missing or invalid context is that failure.
    QPointer<GLView> self(this);
    QTimer::singleShot(500, this, [self] {
        if (!self || !self->isVisible() || self->m_b_ready || !self->m_setup_failure.isEmpty()) return;
        if (self->width() <= 0 || self->height() <= 0) return;
        QOpenGLContext* ctx = self->context();
        if (!ctx || !ctx->isValid()) self->report_setup_failure(QString::fromLatin1(kSetupMessages[2]));
    });
}

void GLView::initializeGL() {
    QOpenGLContext* ctx = context();
    int failing = g_failing_step;
    g_failing_step = 0;
    // The four steps of setting up a legacy context: a format with a depth buffer, a
    // format that keeps the fixed-function entry points, the context, and making it current.
    if (failing == 1 || !ctx || ctx->format().depthBufferSize() <= 0) {
        report_setup_failure(QString::fromLatin1(kSetupMessages[0]));
        return;
    }
    if (failing == 2 || ctx->format().profile() == QSurfaceFormat::CoreProfile) {
        report_setup_failure(QString::fromLatin1(kSetupMessages[1]));
        return;
    }
    if (failing == 3 || !ctx->isValid()) {
        report_setup_failure(QString::fromLatin1(kSetupMessages[2]));
        return;
    }
    if (failing == 4 || QOpenGLContext::currentContext() != ctx) {
        report_setup_failure(QString::fromLatin1(kSetupMessages[3]));
        return;
    }
    const GLubyte* version = glGetString(GL_VERSION);
    m_gl_version = version ? QString::fromLatin1(reinterpret_cast<const char*>(version)) : QString();
    gl_init_state(m_scene);
    m_b_ready = true;
    gl_set_projection(static_cast<int>(width() * devicePixelRatioF()),
                      static_cast<int>(height() * devicePixelRatioF()));
}

void GLView::resizeGL(int w, int h) {
    if (!m_b_ready) return;
    // Line widths and point sizes follow the pixel ratio at every paint: no rebuild.
    gl_set_projection(static_cast<int>(w * devicePixelRatioF()), static_cast<int>(h * devicePixelRatioF()));
}

void GLView::paintGL() {
    if (!m_b_ready) return;
    if (m_b_build_pending && !m_b_busy && !m_b_building) {
        // A paint never waits for a large picture: it is made from the event loop, and
        // this frame shows the one before.
        if (wants_background()) {
            if (!m_b_build_queued) {
                m_b_build_queued = true;
                QPointer<GLView> self(this);
                QTimer::singleShot(0, this, [self] {
                    if (!self) return;
                    self->m_b_build_queued = false;
                    if (self->m_b_build_pending) self->BuildScene();
                });
            }
        } else compile_now();
    }
    const float ratio = static_cast<float>(devicePixelRatioF());
    gl_render_geometry(m_scene, m_geometry.get(), m_f_rot_x, m_f_rot_y, ratio);
    gl_draw_overlay(m_scene, static_cast<int>(width() * ratio), static_cast<int>(height() * ratio), ratio, m_f_rot_x,
                    m_f_rot_y);
    ++m_n_paints;
    // The window composes the view's picture with its alpha: make every pixel opaque so
    // the cleared background shows as the background colour, not as the window behind it.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    float c[4];
    m_scene.clear_color(c);
    glClearColor(c[0], c[1], c[2], c[3]);
}

long long GLView::shown_nodes() const {
    long long nodes = 0;
    for (int i = 0; i < m_scene.ShownCount(); ++i) {
        const SignalData* s = m_scene.ShownAt(i);
        if (auto* f3 = dynamic_cast<const Ftn3D*>(s))
            nodes += static_cast<long long>(f3->mesh.nx) * f3->mesh.ny * f3->mesh.nz;
        else if (auto* f2 = dynamic_cast<const Ftn2D*>(s)) nodes += static_cast<long long>(f2->mesh.nx) * f2->mesh.ny;
        else if (auto* v2 = dynamic_cast<const Vf2D*>(s)) nodes += static_cast<long long>(v2->mesh.nx) * v2->mesh.ny;
        else if (auto* v3 = dynamic_cast<const Vf3D*>(s))
            nodes += static_cast<long long>(v3->mesh.nx) * v3->mesh.ny * v3->mesh.nz;
        else if (auto* p2 = dynamic_cast<const Pts2D*>(s)) nodes += p2->points.count;
        else if (auto* p3 = dynamic_cast<const Pts3D*>(s)) nodes += p3->points.count;
        else if (auto* f1 = dynamic_cast<const Ftn1D*>(s)) nodes += f1->mesh.nx;
    }
    return nodes;
}

bool GLView::wants_background() const { return m_build_runner && shown_nodes() > g_background_nodes; }

void GLView::set_note(const QString& note) {
    m_picture_note = note;
    emit picture_noted(m_picture_note);
}

void GLView::compile_now() {
    // Small pictures are recorded here and now; no GL call is needed for it.
    auto g = std::make_shared<GeometrySink>();
    m_scene.BuildScene(*g);
    m_geometry = std::move(g);
    m_b_build_pending = false;
    ++m_n_builds;
    set_note(QString::fromStdString(m_scene.decimation_note()));
}

void GLView::build_in_background() {
    // The worker records from a copy of the scene, so the menus may change this one and
    // every paint reads it (pan, zoom, legend) while the copy is being drawn.
    std::shared_ptr<Scene> copy = m_scene.CloneForBuild();
    auto g = std::make_shared<GeometrySink>();
    m_b_build_pending = false;
    m_b_building = true;
    const bool done = m_build_runner([copy, g](const WorkContext& ctx) {
        copy->SetInterrupter(&ctx.interrupter());
        copy->BuildScene(*g);
        copy->SetInterrupter(nullptr);
    });
    m_b_building = false;
    ++m_n_builds;
    if (done) {
        m_scene.AdoptBuild(*copy);
        m_geometry = std::move(g);
        set_note(QString::fromStdString(m_scene.decimation_note()));
    } else {
        // Not drawn: the view shows an empty box rather than a picture of what it had
        // before, and the displayed list says the same.
        m_scene.ClearShown();
        auto box = std::make_shared<GeometrySink>();
        m_scene.BuildScene(*box);
        m_geometry = std::move(box);
        set_note(QStringLiteral("Drawing cancelled: nothing is shown (double-click a signal to draw it)"));
    }
    // A rebuild asked for meanwhile (a menu) comes with the next paint.
    update();
}

void GLView::BuildScene() {
    if (!m_b_ready || m_b_busy || m_b_building) {
        // Made as soon as the context exists and the step is over; the pan and zoom reset
        // now all the same.
        m_b_build_pending = true;
        m_scene.m_f_trans = Vec3{0.f, 0.f, 0.f};
        m_scene.m_f_scale = Vec3{1.f, 1.f, 1.f};
        return;
    }
    if (wants_background()) build_in_background();
    else compile_now();
}

void GLView::RenderScene() { update(); }

void GLView::set_busy(bool busy) {
    if (busy == m_b_busy) return;
    m_b_busy = busy;
    // The held rebuild: a small one now, a large one from the event loop after the next
    // paint (never inside the step that is ending, nor under a background build).
    if (!busy && m_b_build_pending && m_b_ready && !m_b_building) {
        if (!wants_background()) compile_now();
        update();
    }
}

void GLView::SetRotation(float rot_x, float rot_y) {
    m_f_rot_x = rot_x;
    m_f_rot_y = rot_y;
    RenderScene();
}

void GLView::UseViewState(bool equal_scale, bool reset_angles) {
    m_scene.m_b_equal_scale = equal_scale;
    if (reset_angles) {
        StopSpin();
        m_f_rot_x = m_f_rot_y = 0;
    }
}

void GLView::StopSpin() {
    m_spin_timer.stop();
    m_f_spin_x = m_f_spin_y = 0;
}

void GLView::ResetView() {
    StopSpin();
    m_f_rot_x = m_f_rot_y = 0;
    m_scene.m_f_trans = Vec3{0.f, 0.f, 0.f};
    m_scene.m_f_scale = Vec3{1.f, 1.f, 1.f};
    RenderScene();
}

float GLView::units_per_pixel() const {
    double hw, hh;
    projection_box(width(), height(), hw, hh);
    return width() > 0 ? static_cast<float>(2.0 * hw / width()) : 0.f;
}

void GLView::ShowLevelZero() {
    m_scene.ShowLevelZero();
    BuildScene();
    RenderScene();
}

void GLView::ShowSection1() {
    m_scene.ShowSection1();
    BuildScene();
    RenderScene();
}

void GLView::ShowSection2() {
    m_scene.ShowSection2();
    BuildScene();
    RenderScene();
}

void GLView::WrapAngles() {
    while (m_f_rot_x < -360) m_f_rot_x += 360;
    while (m_f_rot_x > 360) m_f_rot_x -= 360;
    while (m_f_rot_y < -360) m_f_rot_y += 360;
    while (m_f_rot_y > 360) m_f_rot_y -= 360;
}

// --- mouse ----------------------------------------------------------------------------

void GLView::mousePressEvent(QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) OnLButtonDown(p.x(), p.y());
    else if (e->button() == Qt::RightButton) OnRButtonDown(p.x(), p.y());
}

void GLView::mouseMoveEvent(QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    m_last_move_stamp = e->timestamp();
    OnMouseMove(e->buttons() & Qt::LeftButton, e->buttons() & Qt::RightButton, p.x(), p.y());
}

void GLView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // The pause before the release as the user made it: the events' own times when both
        // carry one (a busy moment of the program is no pause of the hand), else the clock.
        const quint64 up = e->timestamp();
        m_release_gap_ms = m_last_move_stamp != 0 && up >= m_last_move_stamp
                               ? static_cast<qint64>(up - m_last_move_stamp)
                               : (m_last_move.isValid() ? m_last_move.elapsed() : 0);
        OnLButtonUp();
    } else if (e->button() == Qt::RightButton) OnRButtonUp();
}

void GLView::OnLButtonDown(int x, int y) {
    m_spin_timer.stop();
    m_f_spin_x = m_f_spin_y = 0;
    m_n_last_x = x;
    m_n_last_y = y;
    m_b_drag = true;
    m_last_move.start();
    m_last_move_stamp = 0;
    m_release_gap_ms = 0;
}

void GLView::OnRButtonDown(int x, int y) {
    m_b_zoom = true;
    OnLButtonDown(x, y);
}

void GLView::OnMouseMove(bool left, bool right, int x, int y) {
    if (!m_b_drag) return;
    int dx = x - m_n_last_x;
    int dy = y - m_n_last_y;
    m_f_spin_x = static_cast<float>(dy) * 0.1f;
    m_f_spin_y = static_cast<float>(dx) * 0.1f;
    m_last_move.start();
    if (left && right) {
        // Pan: the picture follows the cursor one to one (the translation is applied
        // before the zoom, in units of the projection).
        const float u = units_per_pixel();
        m_scene.m_f_trans.x += static_cast<float>(dx) * u;
        m_scene.m_f_trans.y -= static_cast<float>(dy) * u;
    } else if (m_b_zoom) {
        float f = (m_f_spin_x + m_f_spin_y) * 0.01f + 1.0f;
        m_scene.m_f_scale.x *= f;
        m_scene.m_f_scale.y *= f;
        m_scene.m_f_scale.z *= f;
    } else {
        WrapAngles();
        float a = std::fabs(m_f_rot_x);
        if (a > 90 && a < 270) m_f_spin_y = -m_f_spin_y;
        m_f_rot_x += m_f_spin_x;
        m_f_rot_y += m_f_spin_y;
    }
    m_n_last_x = x;
    m_n_last_y = y;
    update();
}

void GLView::OnLButtonUp() {
    if (!m_b_drag) return;
    // Only a pointer still moving at the release throws the picture: after a pause of
    // more than 0.1 s the last step is old news and the picture stays where it was put.
    const bool moving = m_release_gap_ms <= 100;
    if (moving && (std::fabs(m_f_spin_y) > 0.5 || std::fabs(m_f_spin_x) > 0.5)) m_spin_timer.start(33, this);
    else StopSpin();
    m_b_drag = false;
}

void GLView::OnRButtonUp() {
    m_b_drag = false;
    m_b_zoom = false;
}

void GLView::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_spin_timer.timerId()) OnTimer();
    else QOpenGLWidget::timerEvent(e);
}

void GLView::OnTimer() {
    WrapAngles();
    m_f_rot_x += m_f_spin_x;
    m_f_rot_y += m_f_spin_y;
    update();
}

}  // namespace lumenfold
