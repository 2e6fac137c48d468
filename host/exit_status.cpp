#include "exit_status.h"

#include <cstdio>
#include <exception>
#include <new>

#include "media/errors.h"

namespace planefx::host {

void print_error(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "fxhost: %s\n", message.c_str());
}

int exit_status_of(const std::function<int()>& command) {
    try {
        return command();
    } catch (const Interrupted&) {
        print_error("interrupted; no output written");
        return kExitInterrupted;
    } catch (const UsageError& e) {
        print_error(e.what());
        return kExitUsage;
    } catch (const Failure& e) {
        print_error(e.what());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        print_error("out of memory");
        return kExitFailure;
    } catch (const std::exception& e) {
        // Nothing the user did should get here; say what it was rather
        // than end with "terminate called".
        print_error(std::string("unexpected error: ") + e.what() +
                    "\nPlease report it, with the command line that caused it.");
        return kExitFailure;
    }
}

}  // namespace planefx::host
