// One way to write output files, for every command and for the window's saves: a run's
// outputs are published together or not at all. Each file is written to a temporary file
// of its own in the destination's folder (a unique name that fits the folder's name
// limit and keeps the extension, which chooses the writer), flushed to the disk, and only
// when every file of the run has been written are they renamed into place. A failure
// before or during the renames leaves every older file as it was: existing destinations
// are kept under a hard-linked backup name until the last rename has succeeded and are
// put back otherwise. SIGINT, SIGTERM, SIGHUP and a SIGXFSZ sent by another process
// remove the temporaries and end the process with 128 + the signal number; the file-size
// limit itself (the kernel's SIGXFSZ) and a full disk are a FileError naming the file.
// Messages always name the user's path, never a temporary one.
#pragma once

#include "model/errors.h"

#include <functional>
#include <string>
#include <vector>

namespace lumenfold {

// Two outputs of one run naming the same file (the same path, or two spellings of one
// file). A usage error: callers report it as such.
struct SameOutputError : ValueError {
    using ValueError::ValueError;
};

class OutputSet {
public:
    using Writer = std::function<void(const std::string& path)>;

    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    // Removes the temporaries of a set that was not published.
    ~OutputSet();

    // Adds an output; `write` writes the whole file at the path it is given (a temporary
    // one with the same extension) and throws FileError on failure. SameOutputError when
    // the path names a file already in the set.
    void add(const std::string& path, Writer write);
    // Writes every file, then publishes them all; on any failure nothing is published,
    // no temporary is left and the FileError names the user's path and the reason.
    void publish();

    // Checks a run's output paths before any work is done: SameOutputError when two name
    // one file, FileError when one names a folder or another file that is not a regular
    // file (a device, a FIFO) or lies in a folder that does not exist.
    static void check(const std::vector<std::string>& paths);

private:
    struct Entry {
        std::string path;    // as the user gave it
        std::string target;  // the file renamed over: the path, or the regular file a symlink names
        std::string key;     // identity for the duplicate check
        Writer write;
        std::string temp;    // the temporary, once made
        std::string backup;  // a hard link to the older file, while publishing
        int slot = -1, backup_slot = -1;
        unsigned long long dev = 0, ino = 0;  // the written file's identity
        bool existed = false;
        bool renamed = false;
    };
    std::vector<Entry> entries_;
    void cleanup() noexcept;
};

// Installs the stop handlers above for the rest of the process, not only while a set is
// written: the command-line tool stopped during its computation also ends with 128 + the
// signal number (and SIGPIPE, a reader of its standard output gone, removes its
// temporaries before it ends the same way).
void stop_cleanly_on_signals();

// A temporary file of the caller's own (not one of a set) that a stop removes while this
// object lives; the caller removes it otherwise.
class RemovedOnStop {
public:
    explicit RemovedOnStop(const std::string& path);
    ~RemovedOnStop();
    RemovedOnStop(const RemovedOnStop&) = delete;
    RemovedOnStop& operator=(const RemovedOnStop&) = delete;

private:
    int slot_;
};

// The reason for a failed write as a user reads it ("the disk is full", "the file-size
// limit was reached"), from errno and the file system; empty when none is known.
std::string write_failure_reason(int saved_errno, const std::string& folder);

}  // namespace lumenfold
