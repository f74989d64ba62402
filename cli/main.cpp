// lumenfold-cli: the processors without a window, for scripted, reproducible experiments.
#include "cli.h"

int main(int argc, char** argv) {
    return lumenfold::cli::run_cli(std::vector<std::string>(argv + 1, argv + argc));
}
