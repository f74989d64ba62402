// The command-line tool's small framework: commands register themselves with a name and
// a usage line; arguments are split into positionals, valued options and flags, where an
// option's value may begin with a minus sign ("--x -1:1:64") and a positional may too
// ("eval x -1 0 0"). GNU manners: "--opt=value" as well as "--opt value", "--" ends the
// options, "COMMAND --help" prints that command's usage on stdout, "--version" the
// program's. A UsageError (a malformed or out-of-range argument included) ends the tool
// with the usage and exit status 2; any other error with the message and exit status 1.
#pragma once

#include "model/field_text.h"
#include "model/mesh.h"
#include "progress.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumenfold::cli {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Axis {
    float from = 0, to = 1;
    int n = 0;
};

class Args {
public:
    // argv holds the words after the command name. Words starting with "--" must name an
    // option of `valued` (its value is the next word, or follows '=') or of `flags`; every
    // word after "--" is a positional. "--progress" and "--quiet" are taken by every command.
    Args(const std::vector<std::string>& words, const std::set<std::string>& valued,
         const std::set<std::string>& flags);

    const std::vector<std::string>& positional() const { return positional_; }
    bool has(const std::string& opt) const { return values_.count(opt) || flags_.count(opt); }
    // The value of a valued option; UsageError "missing --out" when absent.
    const std::string& value(const std::string& opt) const;
    std::string value_or(const std::string& opt, const std::string& fallback) const;
    // An axis "FROM:TO:N"; UsageError when malformed, out of range or N < 1.
    Axis axis(const std::string& opt) const;
    int integer(const std::string& opt, int fallback) const;
    float number(const std::string& opt, float fallback) const;
    // Requires exactly n positionals.
    void expect_positional(std::size_t n) const;

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
};

// The mesh fields of --x, --y and --z (model/field_text.h), which the commands turn into
// meshes as the panels turn theirs: the first `axes` of them are required, a later one is
// read when given, the others stay 0.
MeshFields mesh_fields(const Args& a, int axes);

float parse_float(const std::string& word, const std::string& what);
int parse_int(const std::string& word, const std::string& what);
Axis parse_axis(const std::string& word, const std::string& what);

using RunFn = int (*)(const std::vector<std::string>& words);

struct Command {
    const char* name;
    const char* usage;
    RunFn run;
};

// Commands register themselves from their own source files.
struct RegisterCommand {
    RegisterCommand(const char* name, const char* usage, RunFn run);
};

const std::vector<Command>& commands();

// The whole tool: dispatches words[0] to its command and maps errors to exit statuses
// (0 success, 1 error, 2 bad arguments), printing messages to stderr.
int run_cli(const std::vector<std::string>& words);

// Output files are written only after every computation has succeeded; the writer is
// chosen by extension, matched without regard to case ("a.NPY" is an .npy file).
bool ends_with(const std::string& s, const std::string& suffix);

// "-" as an output path: the file goes to standard output. It may only be the run's one
// output (UsageError otherwise, naming `opt`).
inline bool is_stdout(const std::string& path) { return path == "-"; }
void check_single_stdout_output(const std::vector<std::pair<std::string, std::string>>& opt_and_path);
// Writes through `write` into a private temporary file with extension `ext` (which picks
// the writer) and copies it to standard output; FileError when that fails.
void write_to_stdout(const std::string& ext, const std::function<void(const std::string&)>& write);
// The .vti options of a run: compressed unless --vti-raw is given.
void configure_vti(const Args& a);

// Where a command's own messages go: stderr when an output is written to stdout.
std::FILE* message_stream();

// Progress of long steps on stderr: ProgressStep and the tool's WorkContext, whose
// interrupter reports it (progress.h).

// Runs step() (a step of the panels, returning a StepResult) under a ProgressStep, then
// prints its note, if any, on stderr; returns what it made.
template <class Step>
auto noted_step(const std::string& label, Step&& step) -> decltype(step().made) {
    decltype(step()) result;
    {
        ProgressStep progress(label);
        result = step();
    }
    if (!result.note.empty()) std::fprintf(stderr, "%s\n", result.note.c_str());
    return std::move(result.made);
}

}  // namespace lumenfold::cli
