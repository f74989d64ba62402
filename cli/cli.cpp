/*
 * Runs the command line: commands are collected in one process-wide registry, and run_cli finds
 * the one named by the first word and turns its outcome into an exit status. The command gets the
 * remaining words, which Args can split into options, flags and positional arguments, with the
 * parse functions converting values strictly. Bad input is reported by throwing UsageError, which
 * run_cli catches and prints with the command's usage. For output to standard output,
 * check_single_stdout_output has to come before message_stream, because it sets the flag that
 * moves messages to stderr; write_to_stdout then goes through a temporary file.
 */
#include "cli.h"

#include "io/output_set.h"
#include "io/vti.h"
#include "model/errors.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace lumenfold::cli {

std::vector<Command>& registry() {
    // Being local to the function, the vector is constructed on the first call, so a
    // RegisterCommand object built during static initialisation in another source file finds it
    // ready whatever the initialisation order.
    static std::vector<Command> all;
    return all;
}

const std::vector<Command>& commands() { return registry(); }

RegisterCommand::RegisterCommand(const char* name, const char* usage, RunFn run) {
    // Names are not checked for duplicates here; run_cli takes the first entry that matches, in
    // registration order.
    registry().push_back(Command{name, usage, run});
}

namespace {
// Set by check_single_stdout_output and read by message_stream; it stays set for the rest of the
// process.
bool stdout_taken = false;  // one output goes to standard output

// A word that is an option name, not a value ("--out"; "-1:1:64" and "-" are values).
bool looks_like_option(const std::string& w) {
    // A letter has to follow the two dashes, so "--5" still counts as a value. The cast keeps
    // isalpha defined for bytes above 127, which may be negative as char.
    return w == "--" || (w.size() > 2 && w[0] == '-' && w[1] == '-' && std::isalpha(static_cast<unsigned char>(w[2])));
}
}  // namespace

// Reads the words once from left to right. valued names the options that take a value and flags
// those that take none; any other option throws UsageError.
Args::Args(const std::vector<std::string>& words, const std::set<std::string>& valued,
           const std::set<std::string>& flags) {
    bool options_ended = false;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string& word = words[w];
        // Words of one or two characters, such as "-" or "-1", and words without two leading
        // dashes are positional. The first "--" is dropped and ends the options; a later "--" is
        // kept as an argument.
        if (options_ended || word.size() <= 2 || word.compare(0, 2, "--") != 0) {
            if (!options_ended && word == "--") options_ended = true;
            else positional_.push_back(word);
            continue;
        }
        const std::size_t eq = word.find('=');
        const std::string name = eq == std::string::npos ? word : word.substr(0, eq);
        // Accepted for every command without being listed in valued or flags. The mode takes
        // effect at once, so the last of several wins.
        if (name == "--progress" || name == "--quiet") {
            if (eq != std::string::npos) throw UsageError(name + " takes no value");
            set_progress_mode(name == "--quiet" ? ProgressMode::Off : ProgressMode::On);
            continue;
        }
        if (valued.count(name)) {
            std::string value;
            if (eq != std::string::npos) {
                value = word.substr(eq + 1);
            } else {
                // Without the look at the next word, "--out --x 0:1:5" would take "--x" as the
                // output path. A value that does look like an option can still be given as
                // --out=--name.
                if (w + 1 >= words.size() || looks_like_option(words[w + 1])) throw UsageError(name + " needs a value");
                // Advancing w consumes the value, so the loop does not read it again as a
                // positional argument.
                value = words[++w];
            }
            // A repeated valued option is an error rather than a silent override; a repeated flag
            // is harmless because flags_ is a set.
            if (values_.count(name)) throw UsageError(name + " given twice");
            values_[name] = value;
        } else if (flags.count(name)) {
            if (eq != std::string::npos) throw UsageError(name + " takes no value");
            flags_.insert(name);
        } else {
            throw UsageError("unknown option " + name);
        }
    }
}

// For required options: absence is a usage error, while value_or, integer and number return their
// fallback instead.
const std::string& Args::value(const std::string& opt) const {
    auto it = values_.find(opt);
    if (it == values_.end()) throw UsageError("missing " + opt);
    return it->second;
}

std::string Args::value_or(const std::string& opt, const std::string& fallback) const {
    auto it = values_.find(opt);
    return it == values_.end() ? fallback : it->second;
}

Axis Args::axis(const std::string& opt) const { return parse_axis(value(opt), opt); }

// --x is required, --y from two axes on and --z from three; an axis beyond the count is still read
// if given. With axes = 2, a missing --y throws through value(), while a missing --z leaves the z
// fields as MeshFields initialises them.
MeshFields mesh_fields(const Args& a, int axes) {
    MeshFields f;
    const Axis x = a.axis("--x");
    f.x_from = x.from, f.x_to = x.to, f.x_size = x.n;
    if (axes >= 2 || a.has("--y")) {
        const Axis y = a.axis("--y");
        f.y_from = y.from, f.y_to = y.to, f.y_size = y.n;
    }
    if (axes >= 3 || a.has("--z")) {
        const Axis z = a.axis("--z");
        f.z_from = z.from, f.z_to = z.to, f.z_size = z.n;
    }
    return f;
}

int Args::integer(const std::string& opt, int fallback) const {
    auto it = values_.find(opt);
    return it == values_.end() ? fallback : parse_int(it->second, opt);
}

float Args::number(const std::string& opt, float fallback) const {
    auto it = values_.find(opt);
    return it == values_.end() ? fallback : parse_float(it->second, opt);
}

void Args::expect_positional(std::size_t n) const {
    if (positional_.size() != n)
        throw UsageError("expected " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", got " +
                         std::to_string(positional_.size()));
}

float parse_float(const std::string& word, const std::string& what) {
    const char* s = word.c_str();
    char* end = nullptr;
    errno = 0;
    float v = std::strtof(s, &end);
    // The whole word must be consumed: for "1.5x" strtof stops after three of the four characters,
    // so the word is rejected. The empty word needs its own test, since there end equals s + 0.
    if (word.empty() || end != s + word.size()) throw UsageError(what + ": '" + word + "' is not a number");
    // "1e50" overflows to infinity with ERANGE and is out of range, while "inf" and "nan" parse
    // without ERANGE and are not finite. A tiny number that underflows is finite and is accepted
    // even if errno is set.
    if (!std::isfinite(v))
        throw UsageError(what + ": " + word + (errno == ERANGE ? " is out of range" : " is not a finite number"));
    return v;
}

int parse_int(const std::string& word, const std::string& what) {
    const char* s = word.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (word.empty() || end != s + word.size()) throw UsageError(what + ": '" + word + "' is not a whole number");
    // Parsing as long long lets 3000000000 arrive intact and fail the int bounds; numbers too
    // large even for long long are clamped by strtoll and show up as ERANGE.
    if (errno == ERANGE || v > 2147483647LL || v < -2147483647LL - 1)
        throw UsageError(what + ": " + word + " is out of range (-2147483648 to 2147483647)");
    return static_cast<int>(v);
}

Axis parse_axis(const std::string& word, const std::string& what) {
    std::size_t a = word.find(':');
    // If there is no first colon, b becomes npos too, and the test below stops before b + 1 is
    // used.
    std::size_t b = a == std::string::npos ? a : word.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos || word.find(':', b + 1) != std::string::npos)
        throw UsageError(what + ": expected FROM:TO:N, got '" + word + "'");
    Axis ax;
    // For "-1:1:64" the colons are at 2 and 4, giving "-1", "1" and "64". Each part is named in
    // its own error message, such as "--x FROM".
    ax.from = parse_float(word.substr(0, a), what + " FROM");
    ax.to = parse_float(word.substr(a + 1, b - a - 1), what + " TO");
    ax.n = parse_int(word.substr(b + 1), what + " N");
    // One node is allowed, and FROM may equal or exceed TO as far as this function is concerned.
    if (ax.n < 1) throw UsageError(what + ": an axis needs at least 1 node, got " + std::to_string(ax.n));
    return ax;
}

namespace {

const char* program_version() {
#ifdef LUMENFOLD_VERSION
    return LUMENFOLD_VERSION;
#else
    return "unknown";
#endif
}

void print_version(std::FILE* out) { std::fprintf(out, "lumenfold-cli (Lumenfold) %s\n", program_version()); }

const char* const common_options =
    "Options every command takes:\n"
    "  --opt=value   the same as --opt value\n"
    "  --            ends the options: every later word is an argument\n"
    "  --progress    show the progress of long steps on stderr even when it is not a terminal\n"
    "  --quiet       never show progress\n"
    "  --help        print the command's usage and exit\n"
    "  --version     print the program's version and exit\n";

void print_usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: lumenfold-cli COMMAND [ARGS]\n"
                 "  or:  lumenfold-cli COMMAND --help\n"
                 "  or:  lumenfold-cli --version\n\n"
                 "Lumenfold's numerics without a window: sampled formulas and level-set reconstruction of\n"
                 "curves and surfaces from point clouds, for scripted, reproducible experiments.\n\n"
                 "Commands:\n");
    for (const Command& c : commands()) std::fprintf(out, "  %s\n", c.usage);
    std::fprintf(out, "\n%s\n", common_options);
    std::fprintf(out,
                 "Arguments:\n"
                 "  An axis is --x FROM:TO:N (N nodes from FROM to TO).\n\n"
                 "  --points reads .pts, NumPy .npy ((N, 2) or (N, 3), float32 or float64), XYZ/CSV text\n"
                 "  and PLY files, recognised by their content; a 2D command takes two columns of a 3D\n"
                 "  cloud with --columns x,y.\n\n"
                 "  Extensions choose the output format, in any case (.npy, .vti, .ply, .png, .pts).\n\n"
                 "  An output path of - writes the run's one output to standard output (.npy for values,\n"
                 "  .pts for make-points).\n\n"
                 "Exit status:\n"
                 "  0 success, 1 error (the message is on stderr), 2 bad arguments (with the usage).\n");
}

}  // namespace

namespace {
// The words as a shell would need them, for the record in the files written.
std::string command_line(const std::vector<std::string>& words) {
    std::string line = "lumenfold-cli";
    for (const std::string& w : words) {
        // An empty word is not plain, so it is written as '' instead of vanishing from the line.
        const bool plain = !w.empty() && w.find_first_not_of(
                                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             "0123456789-_.,:/=+@%") == std::string::npos;
        if (plain) {
            line += " " + w;
            continue;
        }
        line += " '";
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        for (char c : w) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += "'";
    }
    return line;
}
}  // namespace

// Returns the process's exit status: 0 for help and version, 2 for bad arguments, 1 for other
// exceptions, otherwise what the command returns.
int run_cli(const std::vector<std::string>& words) {
    if (words.empty()) {
        // Usage nobody asked for goes to stderr with status 2; requested help goes to stdout with
        // status 0.
        print_usage(stderr);
        return 2;
    }
    const std::string& name = words[0];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
        return 0;
    }
    if (name == "--version") {
        print_version(stdout);
        return 0;
    }
    for (const Command& c : commands()) {
        if (name != c.name) continue;
        std::vector<std::string> rest(words.begin() + 1, words.end());
        // --help and --version answer before anything else is checked (up to a "--").
        for (const std::string& w : rest) {
            // After "--" a word such as "--help" is an argument and is left for the command.
            if (w == "--") break;
            if (w == "--help") {
                std::printf("usage: %s\n\n%s", c.usage, common_options);
                return 0;
            }
            if (w == "--version") {
                print_version(stdout);
                return 0;
            }
        }
        // Has to be set before the command runs, so that the defaults already hold the record when
        // it writes its files.
        vti_defaults().field_data = {{"command_line", command_line(words)},
                                     {"program", std::string("lumenfold-cli ") + program_version()}};
        try {
            return c.run(rest);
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
    // Reached only when no name matched, since a match returns from inside the loop.
    std::fprintf(stderr, "lumenfold-cli: unknown command '%s'\n", name.c_str());
    print_usage(stderr);
    return 2;
}

// Compares case-insensitively from the start of the suffix, so "A.NPY" ends with ".npy". The size
// test keeps the index from wrapping below zero.
bool ends_with(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t k = 0; k < suffix.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + k])) !=
            std::tolower(static_cast<unsigned char>(suffix[k])))
            return false;
    return true;
}

// Takes every output of the run as pairs of option and path. It does nothing unless one goes to
// standard output, and then that one must be the only entry.
void check_single_stdout_output(const std::vector<std::pair<std::string, std::string>>& opt_and_path) {
    std::string to_stdout;
    for (const auto& [opt, path] : opt_and_path)
        if (is_stdout(path)) to_stdout = opt;
    if (to_stdout.empty()) return;
    if (opt_and_path.size() > 1)
        throw UsageError(to_stdout + " -: standard output takes a run's only output, and this run writes " +
                         std::to_string(opt_and_path.size()));
    if (isatty(STDOUT_FILENO))
        throw UsageError(to_stdout + " -: standard output is a terminal; redirect it to a file or a pipe");
    // Set only once both checks have passed.
    stdout_taken = true;
}

// Keeps messages out of the data when standard output carries the run's output.
std::FILE* message_stream() { return stdout_taken ? stderr : stdout; }

void configure_vti(const Args& a) { vti_defaults().compress = !a.has("--vti-raw"); }

// The writer gets a real file path ending in ext, and the finished file is then copied to stdout,
// so nothing reaches stdout if the writer throws.
void write_to_stdout(const std::string& ext, const std::function<void(const std::string&)>& write) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/lumenfold-cli-XXXXXX" + ext;
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // mkstemps replaces the X's in place, hence the writable, null-terminated buffer. It needs the
    // suffix length to find them: 4 for ".npy".
    const int fd = mkstemps(buf.data(), static_cast<int>(ext.size()));
    if (fd < 0) throw FileError("standard output: cannot make a temporary file in " + name.substr(0, name.rfind('/')));
    ::close(fd);
    const std::string tmp(buf.data());
    const RemovedOnStop stop_removes(tmp);
    // Deletes the temporary file on every return or throw below. It holds a reference to tmp,
    // which is declared earlier and so outlives it.
    struct Remove {
        const std::string& path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{tmp};
    try {
        write(tmp);
    } catch (const FileError& e) {
        // Saved first, because the string work below may change errno.
        const int saved = errno;
        std::string why = e.what();
        // The user never chose the temporary path, so each occurrence is replaced. The loop ends
        // because the replacement does not contain the path.
        for (std::size_t at; (at = why.find(tmp)) != std::string::npos;) why.replace(at, tmp.size(), "standard output");
        const std::string reason = write_failure_reason(saved, tmp.substr(0, tmp.rfind('/')));
        if (!reason.empty() && why.find(reason) == std::string::npos) why += ": " + reason;
        throw FileError(why);
    }
    std::FILE* in = std::fopen(tmp.c_str(), "rb");
    if (!in) throw FileError("standard output: cannot read back the temporary file");
    char chunk[1 << 16];
    std::size_t n;
    bool ok = true;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) ok = std::fwrite(chunk, 1, n, stdout) == n;
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    // fwrite may only fill the buffer, so a full disk or closed pipe can first show up at the
    // flush.
    if (!ok || std::fflush(stdout) != 0) {
        const std::string reason = write_failure_reason(errno, {});
        throw FileError("standard output: cannot write" + (reason.empty() ? std::string() : ": " + reason));
    }
}

}  // namespace lumenfold::cli
