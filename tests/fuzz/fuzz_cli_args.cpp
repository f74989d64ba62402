// The command-line tool's argument handling: the input is split at line breaks into
// words and run as one invocation. Inputs that would ask for large grids or many steps
// are skipped (they are slow, not wrong); run it with -close_fd_mask=3 to keep the tool's
// messages off the terminal, and words naming other folders are dropped,
// so everything the tool writes lands in a private scratch folder that is emptied after
// every run (but for the small cloud p.pts it holds for the 3D commands).
#include "cli.h"
#include "model/point_file.h"
#include "model/sample_clouds.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path scratch;

bool too_costly(const std::string& w, const std::string& prev) {
    // An axis FROM:TO:N with N beyond 24, or a count, step number or size beyond small bounds.
    std::size_t c = w.rfind(':');
    if (c != std::string::npos && w.find(':') != c) {
        long n = std::strtol(w.c_str() + c + 1, nullptr, 10);
        if (n > 24 || w.size() - c > 6) return true;
    }
    if (prev == "--count" || prev == "--evolve") {
        long n = std::strtol(w.c_str(), nullptr, 10);
        if (n > 200 || w.size() > 6) return true;
    }
    if (prev == "--size") return true;  // rendering is exercised elsewhere
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/lumenfold_fuzz_cli_XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    scratch = d;
    if (chdir(d) != 0) std::abort();
    // A small cloud the 3D commands can read as p.pts.
    lumenfold::Vec3Array cloud;
    lumenfold::make_cloud("sphere", 60, 1, cloud);
    lumenfold::write_point_file("p.pts", cloud.data, cloud.count);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 512) return 0;
    std::vector<std::string> words;
    std::string cur;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            words.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.find('/') != std::string::npos || w.find('\0') != std::string::npos) continue;
        if (too_costly(w, kept.empty() ? std::string() : kept.back())) return 0;
        if (w == "png" || (w.size() > 4 && w.compare(w.size() - 4, 4, ".png") == 0)) return 0;
        kept.push_back(w);
    }
    if (!kept.empty() && kept[0] == "make-points") return 0;  // slow shapes, tested directly
    lumenfold::cli::run_cli(kept);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scratch, ec))
        if (e.path().filename() != "p.pts") fs::remove_all(e.path(), ec);
    return 0;
}
