#include "io/output_set.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lumenfold {

namespace {

// The names a signal handler removes: fixed storage, so the handler needs no allocation
// and no lock. A slot is filled before its file exists and emptied after it is gone.
constexpr int kSlots = 64;
char g_names[kSlots][PATH_MAX];
std::atomic<int> g_used[kSlots];
// While the renames run, a stop waits for them: the handler only notes the signal, and
// the publisher ends the process once the set is complete or rolled back.
std::atomic<int> g_publishing{0};
std::atomic<int> g_pending{0};

std::mutex g_mutex;
int g_guards = 0;
// SIGPIPE too: a reader of standard output that goes away ends the run as the default
// action would, but without leaving a temporary behind.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE};
constexpr int kStopCount = static_cast<int>(sizeof kStopSignals / sizeof kStopSignals[0]);
struct sigaction g_previous[kStopCount];

void remove_registered() {
    for (int k = 0; k < kSlots; ++k)
        if (g_used[k].load()) ::unlink(g_names[k]);
}

void on_stop_signal(int sig, siginfo_t* info, void*) {
    // The kernel sends SIGXFSZ from the writing process itself when a write passes the
    // file-size limit; returning lets that write fail with EFBIG, which is reported.
    if (sig == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == ::getpid()) return;
    if (g_publishing.load()) {
        g_pending.store(sig);
        return;
    }
    remove_registered();
    ::_exit(128 + sig);
}

// Installs the stop handlers while at least one set is writing.
struct SignalGuard {
    SignalGuard() {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_guards++ > 0) return;
        struct sigaction sa {};
        sa.sa_sigaction = on_stop_signal;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);
        for (int k = 0; k < kStopCount; ++k) ::sigaction(kStopSignals[k], &sa, &g_previous[k]);
    }
    ~SignalGuard() {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (--g_guards > 0) return;
        for (int k = 0; k < kStopCount; ++k) ::sigaction(kStopSignals[k], &g_previous[k], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
};

int claim_slot(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int k = 0; k < kSlots; ++k)
        if (!g_used[k].load()) {
            std::memcpy(g_names[k], name.c_str(), name.size() + 1);
            g_used[k].store(1);
            return k;
        }
    return -1;
}

void release_slot(int& slot) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_used[slot].store(0);
    slot = -1;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

std::string random_word() {
    unsigned char bytes[12] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        unsigned long long v = static_cast<unsigned long long>(::getpid()) * 1000003ull ^
                               static_cast<unsigned long long>(std::time(nullptr)) ^
                               (counter++ * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<std::uintptr_t>(&v);
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(v >>= 5);
    }
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string w;
    for (unsigned char b : bytes) w += digits[b % 36];
    return w;
}

// A unique hidden name next to `target` that keeps its extension and fits the folder's
// limit on name length: ".<start of the name>.<random>.part<ext>".
std::string sibling_name(const std::string& target, const char* tag) {
    const std::string folder = folder_of(target), base = base_of(target);
    std::string ext;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0 && base.size() - dot <= 10) ext = base.substr(dot);
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0 || name_max > 255) name_max = 255;
    const std::string tail = "." + random_word() + tag + ext;
    std::size_t keep = static_cast<std::size_t>(name_max) > tail.size() + 1 ? name_max - tail.size() - 1 : 0;
    keep = std::min(keep, base.size());
    // Never end the kept part inside a UTF-8 sequence.
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    const std::string name = "." + base.substr(0, keep) + tail;
    return target.find('/') == std::string::npos ? name : folder + (folder == "/" ? "" : "/") + name;
}

struct Resolved {
    std::string target, key;
    bool exists = false;
    mode_t mode = 0;
};

Resolved resolve(const std::string& path) {
    if (path.empty()) throw FileError("an output file name is empty");
    if (path.back() == '/') throw FileError(path + ": is a folder, not a file");
    Resolved r;
    r.target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw FileError(path + ": " + std::strerror(errno));
        const std::string folder = folder_of(path);
        struct stat fs {};
        if (::stat(folder.c_str(), &fs) != 0 || !S_ISDIR(fs.st_mode))
            throw FileError(path + ": cannot create the file: the folder " + folder + " does not exist");
        r.key = real_path(folder) + "/" + base_of(path);
        return r;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat ts {};
        if (::stat(path.c_str(), &ts) != 0) {
            // A link to nothing is replaced by the file.
            r.key = real_path(folder_of(path)) + "/" + base_of(path);
            return r;
        }
        st = ts;
        if (S_ISREG(st.st_mode)) r.target = real_path(path);
    }
    if (S_ISDIR(st.st_mode)) throw FileError(path + ": is a folder, not a file");
    if (!S_ISREG(st.st_mode))
        throw FileError(path +
                        ": is not a regular file (a device, a FIFO or a socket); outputs replace regular files only");
    r.exists = true;
    r.mode = st.st_mode & 07777;
    r.key = real_path(r.target);
    return r;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

std::string with_reason(std::string message, int saved_errno, const std::string& folder) {
    const std::string reason = write_failure_reason(saved_errno, folder);
    if (!reason.empty() && message.find(reason) == std::string::npos) message += ": " + reason;
    return message;
}

}  // namespace

void stop_cleanly_on_signals() {
    // A guard that is never dropped keeps the handlers for the rest of the process.
    static SignalGuard* const forever = new SignalGuard;
    (void)forever;
}

RemovedOnStop::RemovedOnStop(const std::string& path) : slot_(claim_slot(path)) {}
RemovedOnStop::~RemovedOnStop() { release_slot(slot_); }

std::string write_failure_reason(int saved_errno, const std::string& folder) {
    switch (saved_errno) {
        case ENOSPC: return "the disk is full";
        case EDQUOT: return "the disk quota is used up";
        case EFBIG: return "the file-size limit (ulimit -f) is reached";
        case EROFS: return "the file system is read-only";
        case EACCES:
        case EPERM: return "permission denied";
        case EIO: return "input/output error";
        default: break;
    }
    struct statvfs vs {};
    if (!folder.empty() && ::statvfs(folder.c_str(), &vs) == 0 && vs.f_bavail == 0) return "the disk is full";
    return {};
}

namespace {
[[noreturn]] void same_output(const std::string& first, const std::string& second) {
    if (first == second) throw SameOutputError(first + ": the same file is given for two outputs");
    throw SameOutputError(first + " and " + second + " are the same file: each output needs its own");
}
}  // namespace

void OutputSet::check(const std::vector<std::string>& paths) {
    std::map<std::string, std::string> seen;  // identity -> path as given
    for (const std::string& p : paths) {
        const Resolved r = resolve(p);
        auto [at, fresh] = seen.emplace(r.key, p);
        if (!fresh) same_output(at->second, p);
    }
}

void OutputSet::add(const std::string& path, Writer write) {
    Resolved r = resolve(path);
    for (const Entry& e : entries_)
        if (e.key == r.key) same_output(e.path, path);
    Entry e;
    e.path = path;
    e.target = r.target;
    e.key = r.key;
    e.write = std::move(write);
    entries_.push_back(std::move(e));
}

OutputSet::~OutputSet() { cleanup(); }

void OutputSet::cleanup() noexcept {
    for (Entry& e : entries_) {
        if (!e.temp.empty() && !e.renamed) ::unlink(e.temp.c_str());
        release_slot(e.slot);
        release_slot(e.backup_slot);
    }
}

void OutputSet::publish() {
    SignalGuard guard;
    try {
        // Write every file under its own temporary name.
        for (Entry& e : entries_) {
            const Resolved r = resolve(e.path);  // the file system may have changed since add()
            e.target = r.target;
            const std::string folder = folder_of(e.target);
            int fd = -1;
            for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
                e.temp = sibling_name(e.target, ".part");
                e.slot = claim_slot(e.temp);
                fd = ::open(e.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd < 0) {
                    const int err = errno;
                    release_slot(e.slot);
                    e.temp.clear();
                    if (err != EEXIST)
                        throw FileError(
                            with_reason(e.path + ": cannot create the file: " + std::strerror(err), err, folder));
                }
            }
            if (fd < 0) throw FileError(e.path + ": cannot create a temporary file next to it");
            // A replaced file keeps its permissions.
            if (r.exists) (void)::fchmod(fd, r.mode);
            ::close(fd);
            errno = 0;
            try {
                e.write(e.temp);
            } catch (const FileError& err) {
                const int saved = errno;
                std::string why = err.what();
                replace_all(why, e.temp, e.path);
                throw FileError(with_reason(why, saved, folder));
            }
            fd = ::open(e.temp.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat written {};
            if (fd < 0 || ::fsync(fd) != 0 || ::fstat(fd, &written) != 0) {
                const int saved = errno;
                if (fd >= 0) ::close(fd);
                throw FileError(with_reason(e.path + ": cannot write the file", saved, folder));
            }
            ::close(fd);
            e.dev = written.st_dev;
            e.ino = written.st_ino;
        }
    } catch (...) {
        cleanup();
        throw;
    }

    // Publish: keep each older file under a backup link, rename every temporary into
    // place, and put the older files back if a rename fails.
    // Runs publishing into the same folders take turns (an advisory lock on each folder,
    // taken in one order by every run), so one run's files are never renamed in between
    // another's: a set appears whole, and a roll-back sees only its own files. The locks
    // are taken before stops are held back: a stop while waiting for a peer (even one
    // that is itself stopped) still ends the run at once, nothing renamed yet.
    std::vector<int> locks;
    {
        std::set<std::string> lock_folders;
        for (const Entry& e : entries_) lock_folders.insert(real_path(folder_of(e.target)));
        for (const std::string& f : lock_folders) {
            const int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            int rc;
            while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
            if (rc == 0) locks.push_back(fd);
            else ::close(fd);
        }
    }
    g_publishing.fetch_add(1);
    std::string failure;
    for (Entry& e : entries_) {
        struct stat st {};
        e.existed = ::lstat(e.target.c_str(), &st) == 0;
        if (!e.existed || !S_ISREG(st.st_mode)) continue;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string b = sibling_name(e.target, ".old");
            int slot = claim_slot(b);
            if (::link(e.target.c_str(), b.c_str()) == 0) {
                e.backup = b;
                e.backup_slot = slot;
                break;
            }
            const int err = errno;
            release_slot(slot);
            if (err != EEXIST) break;  // no hard links here: the older file cannot be kept aside
        }
    }
    std::size_t done = 0;
    for (; done < entries_.size(); ++done) {
        Entry& e = entries_[done];
        if (::rename(e.temp.c_str(), e.target.c_str()) != 0) {
            const int err = errno;
            struct stat st {};
            if (::stat(e.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                failure = e.path + ": cannot be written: it is a folder";
            else failure = with_reason(e.path + ": cannot be written: " + std::strerror(err), err, folder_of(e.target));
            break;
        }
        e.renamed = true;
        release_slot(e.slot);
    }
    if (!failure.empty()) {
        for (std::size_t k = 0; k < done; ++k) {
            Entry& e = entries_[k];
            // A concurrent run that published this file since is not undone: only our own
            // file is taken back.
            struct stat now {};
            if (::lstat(e.target.c_str(), &now) != 0 || now.st_dev != e.dev || now.st_ino != e.ino) continue;
            if (!e.backup.empty()) {
                if (::rename(e.backup.c_str(), e.target.c_str()) == 0) e.backup.clear();
            } else if (!e.existed) {
                ::unlink(e.target.c_str());
            }
        }
    }
    for (const int fd : locks) ::close(fd);  // closing releases the lock
    std::set<std::string> folders;
    for (Entry& e : entries_) {
        if (!e.backup.empty()) ::unlink(e.backup.c_str());
        e.backup.clear();
        release_slot(e.backup_slot);
        folders.insert(folder_of(e.target));
    }
    cleanup();
    // The renames reach the disk with their folders.
    if (failure.empty())
        for (const std::string& f : folders) {
            int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                (void)::fsync(fd);
                ::close(fd);
            }
        }
    if (g_publishing.fetch_sub(1) == 1) {
        if (int sig = g_pending.exchange(0)) {
            remove_registered();
            ::_exit(128 + sig);
        }
    }
    if (!failure.empty()) throw FileError(failure);
}

}  // namespace lumenfold
