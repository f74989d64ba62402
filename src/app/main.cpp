// Lumenfold: the desktop workbench.
#include "app/lumenfold_app.h"
#include "app/main_frame.h"

#include <QObject>

int main(int argc, char** argv) {
    lumenfold::LumenfoldApp app(argc, argv);
    if (!app.InitInstance()) return 1;
    // Closing the window ends the program; the frame stores the profile as it goes.
    app.setQuitOnLastWindowClosed(true);
    int rc = app.exec();
    app.close_main_frame();
    return rc;
}
