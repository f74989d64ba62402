// The threads a 3D run really starts: counted in /proc/self/task while the band distance,
// fast tagging, Evolve and the reinitialisation run, under a CPU mask of two CPUs (as
// `taskset -c 0,1` makes) and under OMP_NUM_THREADS; and runs under a real process limit
// (RLIMIT_NPROC, as `ulimit -u` sets), in the library and in the command, which finish
// on the threads they get with the same bytes instead of aborting.
#include "levelset3d/evolve3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "levelset3d/reinitialize3d.h"

#include "fixtures3d.h"
#include "common/omp_threads.h"
#include "model/point_file.h"
#include "model/work_context.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumenfold {
namespace {

namespace fs = std::filesystem;

int task_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Notes the most threads the process had whenever the step asks.
struct TaskWatch : Interrupter {
    std::atomic<int> most{0};
    bool wasInterrupted(int) override {
        const int n = task_count();
        for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {}
        return false;
    }
};

// The band distance, fast tagging, two Evolve presses and the reinitialisation of a
// sphere cloud; returns the bytes of the final function.
std::vector<unsigned char> pipeline(const WorkContext& ctx) {
    Vec3Array pts;
    test3d::set_points(pts, test3d::sphere_cloud(3000, 0.6f, {0.03f, -0.05f, 0.02f}));
    const Mesh3D m(71, 66, 61, -1, 1, -1, 1, -1, 1, 0);
    Ftn3DLocal d, s;
    compute_local_distance(pts, m, d, ctx);
    fast_tag(d, s, 0.0f, ctx);
    Vf3D v;
    make_velocity(d, v);
    Evolve3D e;
    for (int press = 0; press < 2; ++press) e.step(s, v, default_cfl, ctx);
    reinitialize(s, ctx);
    const auto* b = reinterpret_cast<const unsigned char*>(s.values.data);
    return std::vector<unsigned char>(b, b + s.values.cell_count() * sizeof(float));
}

using lumenfold::testing::OmpThreads;

// The calling thread's CPU mask narrowed to its first `cpus` CPUs for one scope (new
// threads inherit it, as under taskset).
class Pinned {
public:
    explicit Pinned(int cpus) {
        EXPECT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
        cpu_set_t few;
        CPU_ZERO(&few);
        for (int c = 0, kept = 0; c < CPU_SETSIZE && kept < cpus; ++c)
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &few);
                ++kept;
            }
        EXPECT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
    }
    ~Pinned() { EXPECT_EQ(sched_setaffinity(0, sizeof saved_, &saved_), 0); }

private:
    cpu_set_t saved_;
};

int cpus_of_process() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return CPU_COUNT(&set);
}

TEST(ThreadLimits, A3DRunStartsNoMoreThreadsThanTheMaskAndOmpNumThreadsAllow) {
    const int cpus = cpus_of_process();
    const std::vector<unsigned char> want = pipeline(serial_context());
    struct Row {
        int mask;         // CPUs left in the mask (0: all)
        const char* omp;  // OMP_NUM_THREADS (null: unset)
        int threads;      // the threads the run may use, caller included
    };
    const Row rows[] = {
        {2, nullptr, std::min(2, cpus)}, {1, nullptr, 1}, {0, "1", 1}, {0, "3", std::min(3, cpus)},
        {2, "8", std::min(2, cpus)},
    };
    for (const Row& row : rows) {
        const OmpThreads omp(row.omp);
        std::optional<Pinned> pin;
        if (row.mask) pin.emplace(row.mask);
        const int before = task_count();
        TaskWatch watch;
        {
            const WorkContext ctx(0, &watch);
            EXPECT_EQ(ctx.threads(), row.threads)
                << row.mask << " CPUs, OMP_NUM_THREADS " << (row.omp ? row.omp : "unset");
            EXPECT_TRUE(pipeline(ctx) == want) << "the same bytes on " << row.threads << " threads";
        }
        EXPECT_GT(watch.most.load(), 0);
        EXPECT_EQ(watch.most.load() - before, row.threads - 1)
            << "helper threads started beside the caller, " << row.mask << " CPUs, OMP_NUM_THREADS "
            << (row.omp ? row.omp : "unset");
        EXPECT_EQ(task_count(), before) << "the pool's helpers end with it";
    }
}

// Runs `child` in a forked process whose user may start at most `limit` processes and
// threads (RLIMIT_NPROC; as root the child first becomes an unprivileged user, since the
// limit does not bind root). Returns the child's exit status, or -1.
template <class F>
int under_process_limit(rlim_t limit, F child) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        const rlimit lim{limit, limit};
        if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(91);
        // _exit: the leak checker's own thread could not start under the limit either.
        _exit(child());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ThreadLimits, APoolUnderAProcessLimitRunsOnTheThreadsItGetsWithTheSameBytes) {
    const std::vector<unsigned char> want = pipeline(serial_context());
    // Limit 1: the child itself uses it all, so no helper can start; the work runs on the
    // calling thread alone. Limit 3: at most two helpers (fewer when other processes of the
    // same user exist).
    for (rlim_t limit : {rlim_t{1}, rlim_t{3}}) {
        const int status = under_process_limit(limit, [&] {
            const WorkContext ctx(8);
            if (ctx.threads() > static_cast<int>(limit)) return 2;
            if (limit == 1 && ctx.threads() != 1) return 3;
            return pipeline(ctx) == want ? 0 : 4;
        });
        EXPECT_EQ(status, 0) << "limit " << limit << " (2: too many threads, 3: a helper started, 4: other bytes)";
    }
}

struct CliUnderLimit : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lumenfold_limits_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The child may run as another user: it must be able to write here.
        ::chmod(dir.c_str(), 0777);
        const std::vector<Vec3> cloud = test3d::sphere_cloud(2500, 0.55f, {0.03f, -0.02f, 0.05f});
        write_point_file((dir / "cloud.pts").string(), cloud.data(), static_cast<int>(cloud.size()));
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string read(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs levelset3d into `out` (stderr into out.err) on a grid of about a million nodes,
    // large enough for every pass to be split over threads; returns its exit status (the
    // exec itself failing gives 120).
    int levelset3d(const std::string& out) const {
        const std::string points = path("cloud.pts"), target = path(out), err = path(out + ".err");
        std::vector<std::string> args = {LUMENFOLD_CLI, "levelset3d", "--points", points,    "--x",      "-1:1:101",
                                         "--y",         "-1:1:97",    "--z",      "-1:1:89", "--evolve", "2",
                                         "--reinit",    "--out",      target,     "--quiet"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int null = ::open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0 || dup2(fd, 2) < 0 || dup2(null, 1) < 0) return 120;
        // The leak checker needs a thread of its own at exit, which a process limit refuses.
        std::string options = "detect_leaks=0";
        if (const char* o = std::getenv("ASAN_OPTIONS")) options = std::string(o) + ":" + options;
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        execv(argv[0], argv.data());
        return errno == EACCES ? 121 : 120;  // 121: a folder on the program's path is private
    }
};

TEST_F(CliUnderLimit, Levelset3dFinishesOnTheCallingThreadWithTheSameFile) {
    auto exit_status = [](pid_t pid) {
        int st = 0;
        if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    };
    const pid_t free_run = fork();
    if (free_run == 0) _exit(levelset3d("free.npy"));
    ASSERT_EQ(exit_status(free_run), 0) << read("free.npy.err");
    // One process for the user: the command runs, and no helper thread can start. The exec
    // itself is refused (120) while another process of that user exists, such as a child of
    // the other process-limit test running beside this one: then try again shortly.
    int status = 120;
    for (int attempt = 0; attempt < 40 && status == 120; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        status = under_process_limit(1, [&] { return levelset3d("limited.npy"); });
    }
    if (status == 121) GTEST_SKIP() << "the unprivileged user cannot reach " << LUMENFOLD_CLI << " (a private folder)";
    ASSERT_EQ(status, 0) << read("limited.npy.err");
    EXPECT_EQ(read("limited.npy"), read("free.npy")) << "the same file, byte for byte";
}

}  // namespace
}  // namespace lumenfold
