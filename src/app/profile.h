// Profile: the per-user settings of Lumenfold, kept by QSettings under organisation and
// application "Lumenfold". Sections are QSettings groups ("Body_Part", "Function2D",
// "InterpolationW", "Interpolation3DW"); an absent key yields the default given, and so
// does a stored value that cannot be what the key holds (not a number, out of range, not
// a text, or a text longer than any field), so a damaged profile file costs only its bad keys.
#pragma once

#include <QString>

namespace lumenfold {

class Profile {
public:
    static int get_int(const QString& section, const QString& key, int fallback);
    // As get_int, and a value outside [min, max] gives the fallback too.
    static int get_int(const QString& section, const QString& key, int fallback, int min, int max);
    static void write_int(const QString& section, const QString& key, int value);
    static QString get_string(const QString& section, const QString& key, const QString& fallback = QString());
    static void write_string(const QString& section, const QString& key, const QString& value);
};

}  // namespace lumenfold
