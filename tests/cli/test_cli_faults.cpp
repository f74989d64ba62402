// The command-line tool under faults, as a real process: failing runs, stops by signal,
// a full disk, the file-size limit and concurrent runs never cost an older file a byte
// and never leave a temporary behind.
#include "common/cli_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using lumenfold::testing::CliRun;
using lumenfold::testing::shell_quote;

namespace {

// A file that cannot be opened reads as an empty string rather than an error, so a missing file
// and an empty one look the same here. Callers that must tell them apart compare listings, where a
// missing file has no entry.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CliFaults : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id keeps test processes that run side by side apart, and the test name does
        // so for tests within one process. A folder left by an earlier process with the same id is
        // removed before use.
        dir = fs::temp_directory_path() / ("lf_faults_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // The unmount has to come before the removal, since a folder that is still a mount point
    // cannot be removed. In tests that mounted nothing the unmount fails, and its result is
    // ignored.
    void TearDown() override {
        ::umount2((dir / "small").c_str(), MNT_DETACH);
        fs::remove_all(dir);
    }
    CliRun cli(const std::vector<std::string>& args) const {
        return lumenfold::testing::run_process(LUMENFOLD_CLI, args, dir.string());
    }
    // Runs the tool under a shell with `limits` (e.g. "ulimit -f 100") applied first.
    CliRun cli_limited(const std::string& limits, const std::vector<std::string>& args) const {
        // The word after the script, "sh", becomes $0, so the tool's arguments start at $1 and
        // "$@" passes them on unsplit. With exec the tool replaces the shell, keeps its limits and
        // returns its own exit status; with && it does not start if a limit cannot be set.
        std::vector<std::string> words{"-c", limits + " && exec " + shell_quote(LUMENFOLD_CLI) + " \"$@\"", "sh"};
        words.insert(words.end(), args.begin(), args.end());
        return lumenfold::testing::run_process("/bin/sh", words, dir.string());
    }
    void put(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the next run starts. Nothing reports a failed write, and a name with a
        // folder in it needs that folder to exist.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Every entry below the folder with its bytes; folders and FIFOs by their kind.
    std::map<std::string, std::string> listing(const fs::path& under) const {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::recursive_directory_iterator(under)) {
            // Names are relative to `under`, so two listings of the same folder can be compared
            // with ==. The kind is checked before slurp because opening a FIFO for reading would
            // block until some writer opened it.
            const std::string name = fs::relative(e.path(), under).string();
            if (e.is_directory()) m[name] = "<folder>";
            else if (e.is_fifo()) m[name] = "<fifo>";
            else m[name] = slurp(e.path());
        }
        return m;
    }
    std::map<std::string, std::string> listing() const { return listing(dir); }
};

TEST_F(CliFaults, AFailedRunKeepsEveryOlderFileByteForByte) {
    // These entries are obstacles as well as older files: a folder and a FIFO stand where cases
    // below want to write a regular file or read one. Each older file holds its own name, so a
    // mix-up between two of them would show too.
    fs::create_directory(dir / "tagsdir.npy");
    ASSERT_EQ(::mkfifo((dir / "fifo.npy").c_str(), 0600), 0);
    for (const char* name : {"old.ply", "keep.npy", "same.npy", "p.png", "l.npy", "d.npy"})
        put(name, std::string("older ") + name);
    const std::vector<std::string> grid2{"--x", "-2:2:21", "--y", "-1:3:21"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        // A piece of text that the output must contain, not the whole message.
        std::string says;
    };
    // Status 2 is expected where the command line contradicts itself by giving one file to two
    // outputs, even when spelled differently as l.npy and ./l.npy. Status 1 is expected where the
    // file system refuses a path. Several cases pair a bad path with a usable one, so the usable
    // output must stay untouched as well.
    const Case cases[] = {
        {{"sample", "x+y+z", "--x", "0:1:5", "--y", "0:1:5", "--z", "0:1:5", "--out", "nodir/x.npy", "--surface",
          "old.ply"},
         1,
         "nodir/x.npy: cannot create the file"},
        {{"sample", "x*y", "--x", "0:1:5", "--y", "0:1:5", "--out", "keep.npy", "--png", "nodir/p.png"},
         1,
         "nodir/p.png"},
        {with({"levelset2d", "--points", "triangle", "--level", "same.npy", "--distance", "same.npy"}, grid2), 2,
         "same.npy: the same file is given for two outputs"},
        {with({"levelset2d", "--points", "triangle", "--level", "l.npy", "--velocity", "./l.npy"}, grid2), 2,
         "./l.npy and l.npy are the same file"},
        {with({"levelset2d", "--points", "triangle", "--level", "l.npy", "--distance", "d.npy", "--png", "nodir/l.png"},
              grid2),
         1, "nodir/l.png: cannot create the file"},
        {{"levelset3d", "--points", "nothere.pts", "--x", "0:1:5", "--y", "0:1:5", "--z", "0:1:5", "--out", "keep.npy",
          "--tags", "tagsdir.npy"},
         1,
         "tagsdir.npy: is a folder"},
        {{"make-points", "sphere", "--count", "10", "--out", "fifo.npy"}, 1, "fifo.npy: is not a regular file"},
        // A FIFO as the input is refused at once rather than waited on.
        {{"levelset3d", "--points", "fifo.npy", "--x", "0:1:5", "--y", "0:1:5", "--z", "0:1:5", "--out", "keep.npy"},
         1,
         "fifo.npy: is not a regular file"},
        {with({"levelset2d", "--points", "fifo.npy", "--level", "l.npy"}, grid2), 1, "fifo.npy: is not a regular file"},
    };
    // One snapshot serves all cases, because none of them may change anything. After a case that
    // does, the later cases fail too, so the first failure reported is the one to look at.
    const auto before = listing();
    for (const Case& c : cases) {
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(".part"), std::string::npos) << "a message names a temporary: " << r.out;
        // Comparing whole maps catches changed bytes, a vanished file and an extra one, such as a
        // temporary or an output that should not have appeared.
        EXPECT_EQ(listing(), before) << c.args[0] << " ... " << c.says;
    }
}

TEST_F(CliFaults, TheLongestLegalNameIsWrittenByEveryCommand) {
    // A single name of 255 bytes is the usual limit on Linux, so a temporary named by appending a
    // suffix to the output's name could not be created.
    const std::string name = std::string(251, 'L');  // + ".npy" = 255 bytes
    const CliRun r = cli({"levelset2d", "--points", "triangle", "--x", "-2:2:21", "--y", "-1:3:21", "--level",
                          name + ".npy", "--distance", std::string(251, 'D') + ".vti"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(cli({"make-points", "torus", "--count", "50", "--out", std::string(251, 'P') + ".pts"}).status, 0);
    const auto files = listing();
    // One file from each of the three outputs, and no leftover beside them.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files.count(name + ".npy"), 1u);
}

TEST_F(CliFaults, AFullDiskIsAMessageAndTheOlderFileStays) {
    fs::create_directory(dir / "small");
    // Mounting needs privileges that an ordinary user lacks, so a refusal skips the test instead
    // of failing it.
    if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "); the file-size limit test covers the same path";
    // The older files are written after the mount, since anything put in the folder earlier would
    // be hidden beneath it.
    put("small/p.pts", "older points");
    put("small/f.vti", "older values");
    const auto before = listing(dir / "small");
    // At even one byte per point, 100000 points exceed the 65536 bytes of the mount.
    CliRun r = cli({"make-points", "sphere", "--count", "100000", "--out", "small/p.pts"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("small/p.pts: cannot write the file: the disk is full"), std::string::npos) << r.out;
    // Two outputs: the small first one fits, the second does not; neither appears.
    r = cli({"sample", "x*y*z", "--x", "0:1:40", "--y", "0:1:40", "--z", "0:1:40", "--surface", "small/s.ply", "--out",
             "small/f.vti"});
    // The grid has 40 * 40 * 40 = 64000 values, which at two bytes or more each are too many for
    // 65536 bytes.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("the disk is full"), std::string::npos) << r.out;
    EXPECT_EQ(listing(dir / "small"), before);
}

TEST_F(CliFaults, TheFileSizeLimitIsAMessageNotAKill) {
    put("big.pts", "older points");
    put("l.npy", "older level");
    const auto before = listing();
    // POSIX counts ulimit -f in blocks of 512 bytes, so 100 allows 51200 bytes. Going past the
    // limit raises SIGXFSZ, which ends a process by default; an exit status of 1 with a message
    // shows that the tool got past that.
    CliRun r = cli_limited("ulimit -f 100", {"make-points", "sphere", "--count", "100000", "--out", "big.pts"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("big.pts: cannot write the file: the file-size limit (ulimit -f) is reached"),
              std::string::npos)
        << r.out;
    r = cli_limited("ulimit -f 100", {"levelset2d", "--points", "triangle", "--x", "-2:2:300", "--y", "-1:3:300",
                                      "--level", "l.npy", "--velocity", "v.vti"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("v.vti: cannot write the file: the file-size limit"), std::string::npos) << r.out;
    // The second run fails on v.vti, yet the older l.npy from the same command must keep its bytes
    // too.
    EXPECT_EQ(listing(), before);
}

// Starts the tool without a shell, so that signals reach it and not a shell.
pid_t spawn(const fs::path& cwd, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit on every failure, so it cannot return into the test and
        // run the rest of the suite a second time.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(LUMENFOLD_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer. The strings belong to `args`,
        // which outlives the call.
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(LUMENFOLD_CLI, argv.data());
        ::_exit(127);
    }
    // A failed fork gives -1, which callers must rule out before they send a signal: kill with -1
    // addresses every process the user may signal.
    return pid;
}

// Looks at the names directly in the folder, not in folders below it.
bool has_temporary(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".part") != std::string::npos) return true;
    return false;
}

TEST_F(CliFaults, AStopDuringTheWritesRemovesTheTemporariesAndExitsWith128PlusTheSignal) {
    put("big.npy", "older values");
    put("big.ply", "older surface");
    const auto before = listing();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        // A grid of 200 * 200 * 200 = 8000000 values makes the writes last long enough for the
        // polling below to catch a temporary.
        const pid_t pid = spawn(dir, {"sample", "sin(x*y*z)", "--x", "-3:3:200", "--y", "-3:3:200", "--z", "-3:3:200",
                                      "--surface", "big.ply", "--out", "big.npy"});
        ASSERT_GT(pid, 0);
        // Wait until the writes have begun: a temporary is in the folder.
        int status = 0;
        bool seen = false;
        // The wait ends when a temporary is seen, when the child has exited, or after 120 seconds.
        // An early exit is reaped here and leaves `seen` false, so the assertion below stops the
        // test before kill could reach a process id that is no longer the child's.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             std::chrono::steady_clock::now() < until;) {
            if ((seen = has_temporary(dir))) break;
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ASSERT_TRUE(seen) << "signal " << sig << ": the run ended before it wrote anything";
        ::kill(pid, sig);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WIFEXITED is false for a process ended by the signal itself. The tool has to catch it,
        // clean up and exit by itself, for example with 128 + 2 = 130 for SIGINT.
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " killed the tool instead of stopping it";
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(listing(), before) << "signal " << sig;
    }
}

TEST_F(CliFaults, ConcurrentRunsNeverPublishAFailedRunsResult) {
    const std::vector<std::string> good{"make-points", "torus", "--count", "3000",
                                        "--seed",      "7",     "--out",   "shared.pts"};
    ASSERT_EQ(cli(good).status, 0);
    // The good run repeats the same seed and count, so each later success must reproduce these
    // bytes exactly.
    const std::string expected = slurp(dir / "shared.pts");
    // A failing run of the same output: a different cloud that passes the file-size limit.
    const std::vector<std::string> bad{"make-points", "torus", "--count", "100000",
                                       "--seed",      "8",     "--out",   "shared.pts"};
    for (int trial = 0; trial < 6; ++trial) {
        CliRun failing{}, passing{};
        // The limit of 20 blocks, 10240 bytes, is set in this run's own shell and does not touch
        // the good run beside it. `failing` is written on the thread, so it may be read only after
        // the join.
        std::thread t([&] { failing = cli_limited("ulimit -f 20", bad); });
        passing = cli(good);
        t.join();
        EXPECT_EQ(failing.status, 1) << failing.out;
        EXPECT_EQ(passing.status, 0) << passing.out;
        EXPECT_EQ(slurp(dir / "shared.pts"), expected) << "trial " << trial;
        EXPECT_EQ(listing().size(), 1u) << "trial " << trial;
    }
}

// Starts the tool with its stderr on a pipe (and stdout on `out_fd`, /dev/null when -1).
pid_t spawn_reading_stderr(const fs::path& cwd, const std::vector<std::string>& args, int& err_fd, int out_fd = -1) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(LUMENFOLD_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(out_fd >= 0 ? out_fd : null, 1);
        ::dup2(p[1], 2);
        ::close(p[0]);
        ::execv(LUMENFOLD_CLI, argv.data());
        ::_exit(127);
    }
    ::close(p[1]);
    // The parent has closed its own copy of the write end; while that stayed open, a reader would
    // not see the end of the stream when the child exits. The caller owns this descriptor and must
    // close it.
    err_fd = p[0];
    return pid;
}

// Reads the child's stderr until `text` appears (true) or the pipe closes (false).
bool wait_for_text(int fd, const std::string& text, std::string& seen) {
    char buf[512];
    // The search covers all the text gathered so far, so a match split across two reads is still
    // found.
    while (seen.find(text) == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero is the end of the stream and a negative value an error; both count as the text not
        // having appeared.
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

TEST_F(CliFaults, AStopDuringTheComputationExitsWith128PlusTheSignalAndKeepsTheOlderFiles) {
    ASSERT_EQ(cli({"make-points", "torus", "--count", "20000", "--out", "torus.pts"}).status, 0);
    put("phi.vti", "older values");
    put("phi.ply", "older surface");
    const auto before = listing();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        // --progress names each step after its first second: the signal comes while the
        // first step that lasts that long (the distance or the tagging) is being computed,
        // long before anything is written.
        int err = -1;
        const pid_t pid = spawn_reading_stderr(
            dir,
            {"levelset3d", "--points", "torus.pts", "--x", "-1.5:1.5:300", "--y", "-1.5:1.5:300", "--z", "-1:1:300",
             "--evolve", "3", "--reinit", "--progress", "--out", "phi.vti", "--surface", "phi.ply"},
            err);
        ASSERT_GT(pid, 0);
        std::string said;
        // The result is kept and asserted only after the child has been signalled and reaped and
        // the pipe closed, so a failure here leaves no process running. If the child has already
        // ended, its id stays reserved until waitpid, and the signal hits nothing else.
        const bool computing = wait_for_text(err, "lumenfold-cli: ", said);
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(err);
        ASSERT_TRUE(computing) << "signal " << sig << ": the run ended before its first step was reported:\n" << said;
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " killed the tool instead of stopping it";
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(listing(), before) << "signal " << sig;
    }
}

TEST_F(CliFaults, AReaderOfStandardOutputThatGoesAwayLeavesNoTemporary) {
    // The output goes to standard output through a temporary file of the tool's own; the
    // reader closes the pipe at once, so the copy ends with SIGPIPE.
    fs::create_directory(dir / "tmp");
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    int err = -1;
    // The child inherits TMPDIR from this process. It is unset right after the start because
    // temp_directory_path, which SetUp uses for the next test, reads it too.
    const pid_t pid = spawn_reading_stderr(
        dir, {"sample", "sin(x*y*z)", "--x", "-3:3:120", "--y", "-3:3:120", "--z", "-3:3:120", "--out", "-"}, err,
        p[1]);
    ::unsetenv("TMPDIR");
    ::close(p[1]);
    ASSERT_GT(pid, 0);
    std::string said;
    wait_for_text(err, "\n\n", said);  // to the end of the stream
    ::close(err);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    // SIGPIPE is 13 on Linux, so the expected status is 141.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE) << said;
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "a temporary is left behind";
}

TEST_F(CliFaults, StandardOutputUnderTheFileSizeLimitIsAMessage) {
    fs::create_directory(dir / "tmp");
    // The relative TMPDIR works because the tool runs in the test folder. The 60 * 60 * 60 =
    // 216000 values exceed the 51200 bytes allowed even at one byte each.
    const CliRun r = cli_limited("ulimit -f 100 && export TMPDIR=tmp",
                                 {"sample", "x*y*z", "--x", "0:1:60", "--y", "0:1:60", "--z", "0:1:60", "--out", "-"});
    // (stdout and stderr share the pipe: the message follows whatever was copied.)
    EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    EXPECT_NE(r.out.find("standard output"), std::string::npos);
    EXPECT_NE(r.out.find("the file-size limit (ulimit -f) is reached"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "a temporary is left behind";
}

// The first axis of an .npy file's shape, from its header ("'shape': (21, 23)").
int npy_first_axis(const std::string& bytes) {
    const std::size_t at = bytes.find("'shape': (");
    // The searched text is 10 characters long, so atoi starts at the first digit and stops at the
    // comma: "21, 23)" gives 21. A missing file reads as empty and gives -1.
    return at == std::string::npos ? -1 : std::atoi(bytes.c_str() + at + 10);
}

TEST_F(CliFaults, ConcurrentRunsPublishTheirSetsWhole) {
    // Two runs write the same three files from grids of different sizes: the first with
    // each rename slowed down to 200 ms, the second started while the first publishes.
    // Afterwards the three files come from one run, never some from each.
    auto run = [&](const std::string& n, bool slow) {
        std::vector<std::string> words;
        // env takes leading NAME=VALUE words as variables for the command that follows, so only
        // the slow run loads the library.
        if (slow) words = {std::string("LD_PRELOAD=") + LUMENFOLD_SLOW_RENAME, "LUMENFOLD_SLOW_RENAME_US=200000"};
        for (const std::string& w :
             {std::string(LUMENFOLD_CLI), std::string("levelset2d"), std::string("--points"), std::string("triangle"),
              std::string("--x"), "-2:2:" + n, std::string("--y"), "-1:3:" + n, std::string("--level"),
              std::string("l.npy"), std::string("--distance"), std::string("d.npy"), std::string("--velocity"),
              std::string("v.npy")})
            words.push_back(w);
        return lumenfold::testing::run_process("/usr/bin/env", words, dir.string());
    };
    for (int trial = 0; trial < 8; ++trial) {
        CliRun a{}, b{};
        std::thread t([&] { a = run("21", true); });
        // The start of the second run moves through 150, 200, 250 and 300 ms, each used twice in
        // eight trials, to meet the first run at different points of its renames.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 50 * (trial % 4)));
        b = run("23", false);
        t.join();
        ASSERT_EQ(a.status, 0) << a.out;
        ASSERT_EQ(b.status, 0) << b.out;
        // The grid size identifies the run that wrote a file: 21 for the slow one, 23 for the
        // other. Either may win, but d.npy and v.npy must agree with l.npy.
        const int l = npy_first_axis(slurp(dir / "l.npy"));
        EXPECT_TRUE(l == 21 || l == 23) << l;
        EXPECT_EQ(npy_first_axis(slurp(dir / "d.npy")), l) << "trial " << trial;
        EXPECT_EQ(npy_first_axis(slurp(dir / "v.npy")), l) << "trial " << trial;
        EXPECT_EQ(listing().size(), 3u) << "trial " << trial;
    }
}
}  // namespace
