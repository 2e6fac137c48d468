// What a command throws becomes one message on stderr and one exit status.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "exit_status.h"
#include "media/errors.h"
#include "media/picture.h"

namespace planefx::host {
namespace {

// Passes small commands to exit_status_of, some returning a status and some throwing, and compares
// the status and the stderr text with a table. Stderr is captured anew for each row, so a row sees
// only its own message.
TEST(ExitStatus, EachExceptionHasItsMessageAndStatus) {
    const struct {
        const char* name;
        // A lambda that only throws has no return value to deduce a type from, so those rows spell
        // out "-> int" to fit this signature.
        std::function<int()> command;
        int status;
        // Compared for equality, so an empty string means that nothing may be printed.
        const char* message;  // stderr, whole
    } table[] = {
        {"success", [] { return 0; }, 0, ""},
        {"own status", [] { return 7; }, 7, ""},
        {"usage", []() -> int { throw UsageError("--hue: '300' is out of range"); }, kExitUsage,
         "fxhost: --hue: '300' is out of range\n"},
        {"failure", []() -> int { throw Failure("cannot read 'a.png'"); }, kExitFailure,
         "fxhost: cannot read 'a.png'\n"},
        {"interrupted", []() -> int { throw Interrupted(); }, kExitInterrupted,
         "fxhost: interrupted; no output written\n"},
        {"out of memory", []() -> int { throw std::bad_alloc(); }, kExitFailure, "fxhost: out of memory\n"},
        // Picture throws std::invalid_argument for a geometry it cannot hold.
        {"invalid argument", []() -> int { return media::Picture::rgb(0, 1).width(); }, kExitFailure,
         "fxhost: unexpected error: bad picture geometry\nPlease report it, with the command line that caused it.\n"},
    };
    for (const auto& t : table) {
        ::testing::internal::CaptureStderr();
        const int status = exit_status_of(t.command);
        // Ends the capture before the checks; GoogleTest allows only one at a time, so the next
        // row could not start its own otherwise.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, t.status) << t.name;
        EXPECT_EQ(err, t.message) << t.name;
    }
}

}  // namespace
}  // namespace planefx::host
