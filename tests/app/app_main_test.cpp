// The window program started as a user starts it: --help and --version answer with no
// display at all, and a display or platform without OpenGL is a message and exit status
// 1, never a crash.
#include "common/cli_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using lumenfold::testing::CliRun;

// Runs the program through env(1) with `env` first ("-u", "DISPLAY", "NAME=value", ...),
// ended after a minute should a window open after all.
CliRun app(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::vector<std::string> words = env;
    words.insert(words.end(), {"timeout", "60", LUMENFOLD_APP});
    words.insert(words.end(), args.begin(), args.end());
    return lumenfold::testing::run_process("/usr/bin/env", words);
}

TEST(AppMain, HelpAndVersionNeedNoDisplay) {
    const std::vector<std::string> no_display{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    CliRun r = app(no_display, {"--help"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Usage: lumenfold", 0), 0u) << r.out;
    r = app(no_display, {"--version"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("lumenfold (Lumenfold) ", 0), 0u) << r.out;
    // Without a display the window cannot open: said, not an abort inside Qt.
    r = app(no_display, {});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("lumenfold: no display"), std::string::npos) << r.out;
}

TEST(AppMain, NoOpenGLContextIsAMessageAndExitStatus1) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
    };
    // (The offscreen platform would take GL from an X display if it had one.)
    std::vector<Case> cases{{"the offscreen platform", {"-u", "DISPLAY", "QT_QPA_PLATFORM=offscreen"}}};
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
        cases.push_back(
            {"an X display with Qt's GL integration off", {"QT_XCB_GL_INTEGRATION=none", "QT_QPA_PLATFORM=xcb"}});
    for (const Case& c : cases) {
        std::vector<std::string> env = c.env;
        // A profile of the test's own, so that nothing of the user's is read or written.
        env.push_back("XDG_CONFIG_HOME=" + ::testing::TempDir() + "lf_app_main_config");
        // The X keyboard library's bounded strndup on unterminated buffers is legal, but
        // the sanitizer's strict string checks report it (as for the GUI tests).
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            env.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
        const CliRun r = app(env, {});
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find("lumenfold: no OpenGL context: "), std::string::npos) << c.what << ": " << r.out;
    }
}

}  // namespace
