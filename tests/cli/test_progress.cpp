// Progress of long steps: on stderr only, when stderr is a terminal, with --progress also
// into a pipe, never with --quiet; standard output holds the same results either way. The
// tool runs as a real process with stdout and stderr kept apart (stderr on a
// pseudo-terminal where the case needs one). LUMENFOLD_PROGRESS_AFTER_MS=0 makes every
// step show its line, so no case depends on the machine's speed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CliRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string scratch() {
    static const std::string dir = [] {
        char t[] = "/tmp/lumenfold_progress_XXXXXX";
        return std::string(mkdtemp(t));
    }();
    return dir;
}

// Runs the tool with `args` in the scratch folder; stdout goes to a file, stderr to a
// pipe or (terminal) a pseudo-terminal.
CliRun run(const std::vector<std::string>& args, bool terminal, const char* after_ms = "0") {
    int master = -1, slave = -1, pipe_fd[2] = {-1, -1};
    if (terminal) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    } else if (pipe(pipe_fd) != 0) {
        return {};
    }
    const std::string out_path = scratch() + "/stdout";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(scratch().c_str()) != 0) _exit(126);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(terminal ? slave : pipe_fd[1], 2);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (after_ms) setenv("LUMENFOLD_PROGRESS_AFTER_MS", after_ms, 1);
        else unsetenv("LUMENFOLD_PROGRESS_AFTER_MS");
        std::vector<char*> argv{const_cast<char*>(LUMENFOLD_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LUMENFOLD_CLI, argv.data());
        _exit(127);
    }
    const int read_fd = terminal ? master : pipe_fd[0];
    close(terminal ? slave : pipe_fd[1]);
    CliRun r;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(read_fd, buf, sizeof buf);
        if (n > 0) r.err.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EOF, or EIO once the terminal's other side is closed
    }
    close(read_fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out_path);
    return r;
}

const std::vector<std::string> level2d = {"levelset2d", "--points", "triangle", "--x", "-2:2:65",
                                          "--y",        "-1:3:61",  "--evolve", "3",   "--reinit"};

std::vector<std::string> with(std::vector<std::string> a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
}

TEST(Progress, OnStderrOnlyAsAskedWithTheSameResults) {
    const CliRun quiet = run(with(level2d, {"--level", "q.npy", "--quiet"}), false);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    // Into a pipe: nothing unless forced.
    const CliRun plain = run(with(level2d, {"--level", "p.npy"}), false);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const CliRun forced = run(with(level2d, {"--progress", "--level", "f.npy"}), false);
    ASSERT_EQ(forced.status, 0) << forced.err;
    for (const char* step : {"lumenfold-cli: distance", "lumenfold-cli: evolve", "lumenfold-cli: reinitialising"})
        EXPECT_NE(forced.err.find(step), std::string::npos) << step << " in\n" << forced.err;
    EXPECT_NE(forced.err.find(" done\n"), std::string::npos) << forced.err;
    EXPECT_EQ(forced.err.find('\r'), std::string::npos) << "no redrawing into a pipe";
    // The results and stdout are the same whatever is shown.
    EXPECT_EQ(forced.out, quiet.out);
    EXPECT_EQ(slurp(scratch() + "/f.npy"), slurp(scratch() + "/q.npy"));
    EXPECT_EQ(slurp(scratch() + "/p.npy"), slurp(scratch() + "/q.npy"));
    // The last of --quiet and --progress wins.
    const CliRun last = run(with(level2d, {"--progress", "--quiet", "--level", "l.npy"}), false);
    EXPECT_EQ(last.err, "");
}

TEST(Progress, ATerminalGetsOneRedrawnLineAndQuietSilencesIt) {
    const CliRun tty = run(with(level2d, {"--level", "t.npy"}), true);
    ASSERT_EQ(tty.status, 0) << tty.err;
    EXPECT_NE(tty.err.find("\r\033[Klumenfold-cli: distance"), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find(" done\r\n"), std::string::npos) << "the terminal turns \\n into \\r\\n:\n" << tty.err;
    EXPECT_EQ(tty.out.find("lumenfold-cli:"), std::string::npos) << tty.out;
    const CliRun quiet = run(with(level2d, {"--quiet", "--level", "t.npy"}), true);
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    // At the default delay of about a second, steps on a 9 x 9 grid (a few milliseconds
    // each) show nothing.
    const CliRun brief = run(
        {"levelset2d", "--points", "triangle", "--x", "-2:2:9", "--y", "-1:3:9", "--evolve", "1", "--level", "b.npy"},
        true, nullptr);
    ASSERT_EQ(brief.status, 0) << brief.err;
    EXPECT_EQ(brief.err, "");
}

TEST(Progress, StandardOutputStaysTheResultAlone) {
    // The run's one output on stdout, progress forced: stdout is the .npy byte for byte.
    const CliRun piped = run(with(level2d, {"--progress", "--level", "-"}), false);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const CliRun to_file = run(with(level2d, {"--quiet", "--level", "s.npy"}), false);
    ASSERT_EQ(to_file.status, 0);
    EXPECT_EQ(piped.out, slurp(scratch() + "/s.npy"));
    EXPECT_NE(piped.err.find("lumenfold-cli: evolve"), std::string::npos) << piped.err;
}

}  // namespace
