// The panels' one way to run a step: every kind of the core's errors, an allocation that
// fails and any other standard exception become the panel's message, the step's own work
// before the failure stays done, and a step that runs through leaves no message.
#include "processors/run_step.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lumenfold {
namespace {

TEST(RunStep, EveryFailureBecomesTheMessage) {
    const QString oom = QStringLiteral("Not enough memory for the test step.");
    struct Case {
        const char* what;
        std::function<void()> fail;
        QString message;
    } cases[] = {
        {"mesh", [] { throw MeshError("the x interval is empty"); }, QStringLiteral("the x interval is empty")},
        {"file", [] { throw FileError("a.pts: cannot open the file"); }, QStringLiteral("a.pts: cannot open the file")},
        {"value", [] { throw ValueError("--size: 0x1 is out of range"); },
         QStringLiteral("--size: 0x1 is out of range")},
        {"parse", [] { throw ParseError("unknown name 'q'"); }, QStringLiteral("unknown name 'q'")},
        {"resource", [] { throw ResourceError("offscreen OpenGL: eglInitialize failed"); },
         QStringLiteral("offscreen OpenGL: eglInitialize failed")},
        {"memory", [] { throw std::bad_alloc(); }, oom},
        {"system",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
         QString::fromStdString(
             std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread").what())},
        {"utf-8", [] { throw FileError("caf\xc3\xa9.fun: cannot read the file"); },
         QString::fromUtf8("caf\xc3\xa9.fun: cannot read the file")},
    };
    for (const Case& c : cases) {
        int before = 0;
        std::optional<QString> why = step_failure(oom, [&] {
            ++before;
            c.fail();
            ++before;
        });
        ASSERT_TRUE(why.has_value()) << c.what;
        EXPECT_EQ(*why, c.message) << c.what;
        EXPECT_EQ(before, 1) << c.what;
        EXPECT_FALSE(QApplication::overrideCursor()) << c.what << ": the wait cursor is left on";
    }
    int ran = 0;
    EXPECT_FALSE(step_failure(oom, [&] { ++ran; }).has_value());
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace lumenfold
