#include "cli.h"

#include "model/errors.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace lumenfold::cli {

std::vector<Command>& registry() {
    static std::vector<Command> all;
    return all;
}

const std::vector<Command>& commands() { return registry(); }

RegisterCommand::RegisterCommand(const char* name, const char* usage, RunFn run) {
    registry().push_back(Command{name, usage, run});
}

Args::Args(const std::vector<std::string>& words, const std::set<std::string>& valued,
           const std::set<std::string>& flags) {
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string& word = words[w];
        if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            if (valued.count(word)) {
                if (w + 1 >= words.size()) throw UsageError(word + " needs a value");
                if (values_.count(word)) throw UsageError(word + " given twice");
                values_[word] = words[++w];
            } else if (flags.count(word)) {
                flags_.insert(word);
            } else {
                throw UsageError("unknown option " + word);
            }
        } else {
            positional_.push_back(word);
        }
    }
}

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
    if (word.empty() || end != s + word.size()) throw UsageError(what + ": '" + word + "' is not a number");
    return v;
}

int parse_int(const std::string& word, const std::string& what) {
    const char* s = word.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (word.empty() || end != s + word.size()) throw UsageError(what + ": '" + word + "' is not a whole number");
    if (errno == ERANGE || v > 2147483647L || v < -2147483647L - 1)
        throw ValueError(what + ": " + word + " is out of range");
    return static_cast<int>(v);
}

Axis parse_axis(const std::string& word, const std::string& what) {
    std::size_t a = word.find(':');
    std::size_t b = a == std::string::npos ? a : word.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos || word.find(':', b + 1) != std::string::npos)
        throw UsageError(what + ": expected FROM:TO:N, got '" + word + "'");
    Axis ax;
    ax.from = parse_float(word.substr(0, a), what + " FROM");
    ax.to = parse_float(word.substr(a + 1, b - a - 1), what + " TO");
    ax.n = parse_int(word.substr(b + 1), what + " N");
    if (!std::isfinite(ax.from) || !std::isfinite(ax.to)) throw MeshError(what + ": the interval ends must be finite");
    if (ax.n < 1) throw MeshError(what + ": an axis needs at least 1 node");
    return ax;
}

namespace {
void print_usage(std::FILE* out) {
    std::fprintf(out, "usage: lumenfold-cli COMMAND [ARGS]\n\nAn axis is --x FROM:TO:N (N nodes from FROM to TO).\n\n");
    for (const Command& c : commands()) std::fprintf(out, "  %s\n", c.usage);
}
}  // namespace

int run_cli(const std::vector<std::string>& words) {
    if (words.empty()) {
        print_usage(stderr);
        return 2;
    }
    const std::string& name = words[0];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
        return 0;
    }
    for (const Command& c : commands()) {
        if (name != c.name) continue;
        std::vector<std::string> rest(words.begin() + 1, words.end());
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
    std::fprintf(stderr, "lumenfold-cli: unknown command '%s'\n", name.c_str());
    print_usage(stderr);
    return 2;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace lumenfold::cli
