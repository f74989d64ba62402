/*
 * Resolves a file name by probing it as given, then under each installed folder in turn,
 * collecting the places tried for the final error.
 */
#include "model/data_files.h"

#include "model/errors.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace lumenfold {

namespace fs = std::filesystem;

std::vector<std::string> installed_data_folders() {
    std::vector<std::string> out;
    std::error_code ec;
    // <prefix>/bin/program -> <prefix>/share/lumenfold, wherever the prefix was moved to.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) out.push_back((exe.parent_path().parent_path() / "share" / "lumenfold").string());
#ifdef LUMENFOLD_DATADIR
    // Skipped when it equals the folder derived above, so an error names it once; it stands alone
    // when the link can't be read.
    if (out.empty() || out.front() != LUMENFOLD_DATADIR) out.push_back(LUMENFOLD_DATADIR);
#endif
    return out;
}

std::string find_data_file(const std::string& name) {
    std::error_code ec;
    if (fs::is_regular_file(name, ec)) return name;
    std::string looked = fs::current_path(ec).string();
    for (const std::string& folder : installed_data_folders()) {
        const fs::path p = fs::path(folder) / name;
        if (fs::is_regular_file(p, ec)) return p.string();
        // If the current folder can't be determined, the text starts empty and the first folder
        // gets no separator.
        looked += (looked.empty() ? "" : ", nor in ") + folder;
    }
    throw FileError(name + ": no such file in " + looked);
}

}  // namespace lumenfold
