// Profile: the per-user settings of Lumenfold, kept by QSettings under organisation and
// application "Lumenfold". Sections are QSettings groups ("Body_Part", "Function2D",
// "InterpolationW", "Interpolation3DW"); an absent key yields the default given, and so
// does a stored value that cannot be what the key holds (not a number, out of range, not
// a text, or a text longer than any field), so a damaged profile file costs only its bad keys.
// Every value is saved as it is written; a save that fails is said once per run.
#pragma once

#include <QString>

#include <functional>

namespace lumenfold {

class Profile {
public:
    static int get_int(const QString& section, const QString& key, int fallback);
    // As get_int, and a value outside [min, max] gives the fallback too.
    static int get_int(const QString& section, const QString& key, int fallback, int min, int max);
    static void write_int(const QString& section, const QString& key, int value);
    static QString get_string(const QString& section, const QString& key, const QString& fallback = QString());
    static void write_string(const QString& section, const QString& key, const QString& value);

    // The longest text a field keeps; the panels refuse longer texts when they are typed
    // or loaded, and a longer stored text is garbage.
    static constexpr qsizetype kLongestText = 65536;

    // The profile file: <config folder>/Lumenfold/Lumenfold.conf. It is used only when it
    // is a regular file, a symbolic link to one (whose file is then read and replaced), or
    // absent; anything else (a FIFO, a device, a folder) is refused with a message, the
    // defaults stand and nothing is written for the rest of the run.
    static QString file_path();
    // Where the refusal and a failed save are said, once per run each (the window's status
    // line); a message said before a reporter is set waits for it. Also printed on stderr.
    static void set_reporter(std::function<void(const QString&)> report);
};

}  // namespace lumenfold
