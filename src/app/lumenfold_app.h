// LumenfoldApp: the application object. It asks for a legacy OpenGL context before the
// Qt application exists (display lists and fixed-function lighting need the compatibility
// profile), names the organisation and application "Lumenfold" for the profile, and
// InitInstance creates the main frame and shows it maximised.
#pragma once

#include <QApplication>

namespace lumenfold {

class MainFrame;

class LumenfoldApp : public QApplication {
    Q_OBJECT
public:
    LumenfoldApp(int& argc, char** argv);
    ~LumenfoldApp() override;

    // The default surface format of every GL window: OpenGL 2.1 compatibility with the
    // deprecated functions, 24-bit depth, double buffered. Must run before the application
    // object exists; the constructor calls it.
    static void set_surface_format();

    // Creates the main frame and shows it maximised; false when it cannot be shown.
    bool InitInstance();
    MainFrame* main_frame() const { return frame_; }
    // Deletes the main frame (storing the profile) without ending the application.
    void close_main_frame();
    void OnAppAbout();

private:
    MainFrame* frame_ = nullptr;
};

}  // namespace lumenfold
