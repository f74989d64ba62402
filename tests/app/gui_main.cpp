// main() of the GUI tests: they need an X server, so without one the executable starts
// itself again under xvfb-run (a 24-bit screen, or GLX fails). The profile goes to a
// temporary configuration folder so that no test touches the user's settings.
#include "app/lumenfold_app.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    if (listing) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    // strndup with a bound is legal on buffers without a terminator, which the X keyboard
    // library relies on; AddressSanitizer's strict string checks report it all the same.
    bool restart = false;
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        std::string opts = asan;
        std::size_t at = opts.find("strict_string_checks=1");
        if (at != std::string::npos) {
            opts.replace(at, std::strlen("strict_string_checks=1"), "strict_string_checks=0");
            setenv("ASAN_OPTIONS", opts.c_str(), 1);
            restart = true;
        }
    }
    const char* display = std::getenv("DISPLAY");
    bool need_x = (!display || !*display) && !std::getenv("LUMENFOLD_UNDER_XVFB");
    if (need_x || restart) {
        std::vector<char*> args;
        if (need_x) {
            setenv("LUMENFOLD_UNDER_XVFB", "1", 1);
            for (const char* a : {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"})
                args.push_back(const_cast<char*>(a));
        }
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::perror(need_x ? "xvfb-run (install xvfb and xauth)" : argv[0]);
        return 1;
    }
    // Mesa unloads its driver when the last context goes; keeping it mapped lets the leak
    // checker name the driver's own process-lifetime allocations (suppressed by name).
    for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"})
        if (dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)) break;
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    lumenfold::LumenfoldApp app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    app.close_main_frame();
    return rc;
}
