// Lumenfold: the desktop workbench.
#include "app/lumenfold_app.h"
#include "app/main_frame.h"

#include <QGuiApplication>
#include <QObject>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* program_version() {
#ifdef LUMENFOLD_VERSION
    return LUMENFOLD_VERSION;
#else
    return "unknown";
#endif
}

// --help and --version answer before Qt starts, so they need neither a display nor OpenGL.
// Returns the exit status, or -1 to go on.
int answer_without_window(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--") == 0) break;
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::printf(
                "Usage: lumenfold [QT-OPTIONS]\n"
                "  or:  lumenfold --help | --version\n\n"
                "Lumenfold's window: formulas sampled on 1D, 2D and 3D meshes and level-set\n"
                "reconstruction of curves and surfaces from points, shown in an OpenGL view.\n"
                "It needs a display and an OpenGL 2.1 context; lumenfold-cli runs the same\n"
                "numerics without a window.\n\n"
                "Options:\n"
                "  --help      print this help and exit\n"
                "  --version   print the program's version and exit\n"
                "  Qt's own options (-platform NAME, -display D, ...) are passed to Qt.\n\n"
                "Exit status:\n"
                "  0 the window was closed, 1 it could not be opened (the message is on stderr).\n");
            return 0;
        }
        if (std::strcmp(argv[k], "--version") == 0) {
            std::printf("lumenfold (Lumenfold) %s\n", program_version());
            return 0;
        }
    }
    return -1;
}

// Whether Qt would look for an X or Wayland display that is not there: without one, Qt
// ends the program with an abort instead of an error.
bool display_missing(int argc, char** argv) {
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "-platform") == 0 || std::strncmp(argv[k], "-platform=", 10) == 0 ||
            std::strcmp(argv[k], "-display") == 0)
            return false;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x && *x) && !(wayland && *wayland);
}

// Why the view cannot get its OpenGL context, or an empty text when it can: a context of
// the default format is made once before the window exists.
QString opengl_missing() {
    QOpenGLContext probe;
    probe.setFormat(QSurfaceFormat::defaultFormat());
    if (!probe.create() || !probe.isValid())
        return QStringLiteral(
                   "the platform '%1' gives none for OpenGL 2.1 (is a GL driver installed, and GLX or "
                   "EGL enabled?)")
            .arg(QGuiApplication::platformName());
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (const int rc = answer_without_window(argc, argv); rc >= 0) return rc;
    if (display_missing(argc, argv)) {
        std::fprintf(stderr,
                     "lumenfold: no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start it in a "
                     "graphical session, or under xvfb-run)\n");
        return 1;
    }
    lumenfold::LumenfoldApp app(argc, argv);
    if (const QString why = opengl_missing(); !why.isEmpty()) {
        std::fprintf(stderr, "lumenfold: no OpenGL context: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    if (!app.InitInstance()) return 1;
    // Closing the window ends the program; the frame stores the profile as it goes.
    app.setQuitOnLastWindowClosed(true);
    int rc = app.exec();
    app.close_main_frame();
    return rc;
}
