#include "app/lumenfold_app.h"

#include "app/about_box.h"
#include "app/main_frame.h"

#include <QScreen>
#include <QSurfaceFormat>

#include <clocale>

namespace lumenfold {

void LumenfoldApp::set_surface_format() {
    QSurfaceFormat fmt;
    fmt.setRenderableType(QSurfaceFormat::OpenGL);
    fmt.setProfile(QSurfaceFormat::CompatibilityProfile);
    fmt.setVersion(2, 1);
    fmt.setOption(QSurfaceFormat::DeprecatedFunctions);
    fmt.setDepthBufferSize(24);
    fmt.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    fmt.setRedBufferSize(8);
    fmt.setGreenBufferSize(8);
    fmt.setBlueBufferSize(8);
    QSurfaceFormat::setDefaultFormat(fmt);
}

namespace {
int& prepared(int& argc) {
    LumenfoldApp::set_surface_format();
    return argc;
}
}  // namespace

LumenfoldApp::LumenfoldApp(int& argc, char** argv) : QApplication(prepared(argc), argv) {
    // Qt takes the user's locale; numbers in fields and files are read the C way.
    std::setlocale(LC_NUMERIC, "C");
    setOrganizationName(QStringLiteral("Lumenfold"));
    setApplicationName(QStringLiteral("Lumenfold"));
    setApplicationDisplayName(QStringLiteral("Lumenfold"));
    setDesktopFileName(QStringLiteral("lumenfold"));
    setWindowIcon(app_icon());
}

LumenfoldApp::~LumenfoldApp() { close_main_frame(); }

bool LumenfoldApp::InitInstance() {
    close_main_frame();
    frame_ = new MainFrame();
    frame_->setWindowIcon(app_icon());
    // Without a window manager (Xvfb, kiosk sessions) the maximise request is only a
    // hint; start at the full available area so the window is maximised either way.
    if (QScreen* screen = frame_->screen()) frame_->setGeometry(screen->availableGeometry());
    frame_->showMaximized();
    return frame_->isVisible();
}

void LumenfoldApp::close_main_frame() {
    delete frame_;
    frame_ = nullptr;
}

void LumenfoldApp::OnAppAbout() {
    AboutBox box(frame_);
    box.exec();
}

}  // namespace lumenfold
