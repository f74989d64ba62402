// lumenfold-cli: the processors without a window, for scripted, reproducible experiments.
#include "cli.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace lumenfold::cli;

namespace {
void print_usage(std::FILE* out) {
    std::fprintf(out, "usage: lumenfold-cli COMMAND [ARGS]\n\nAn axis is --x FROM:TO:N (N nodes from FROM to TO).\n\n");
    for (const Command& c : commands()) std::fprintf(out, "  %s\n", c.usage);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
        return 0;
    }
    for (const Command& c : commands()) {
        if (name != c.name) continue;
        std::vector<std::string> words(argv + 2, argv + argc);
        try {
            return c.run(words);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "lumenfold-cli %s: %s\nusage: %s\n", c.name, e.what(), c.usage);
            return 2;
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "lumenfold-cli %s: out of memory\n", c.name);
            return 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "lumenfold-cli %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "lumenfold-cli: unknown command '%s'\n", name.c_str());
    print_usage(stderr);
    return 2;
}
