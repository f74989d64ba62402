// lumenfold-cli: the processors without a window, for scripted, reproducible experiments.
#include "cli.h"
#include "io/output_set.h"

int main(int argc, char** argv) {
    // Ctrl-C, SIGTERM, SIGHUP, SIGXFSZ or SIGPIPE at any moment: no temporary is left and
    // the exit status is 128 + the signal number.
    lumenfold::stop_cleanly_on_signals();
    return lumenfold::cli::run_cli(std::vector<std::string>(argv + 1, argv + argc));
}
