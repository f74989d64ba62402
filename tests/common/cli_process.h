// The command-line tool as a user runs it: a real process started through the shell, with
// its exit status and everything it printed (stdout and stderr together).
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace lumenfold::testing {

struct CliRun {
    int status;       // the exit status, or -1 when the process did not exit normally
    std::string out;  // stdout and stderr together
};

inline std::string shell_quote(const std::string& w) {
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `program args...` in `cwd` (the current folder when empty).
inline CliRun run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd = std::string()) {
    std::string cmd = cwd.empty() ? std::string() : "cd " + shell_quote(cwd) + " && ";
    cmd += shell_quote(program);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    cmd += " 2>&1";
    CliRun r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace lumenfold::testing
