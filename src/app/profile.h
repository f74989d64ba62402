// Profile: the per-user settings of Lumenfold, kept by QSettings under organisation and
// application "Lumenfold". Sections are QSettings groups ("Body_Part", "Function2D",
// "InterpolationW", "Interpolation3DW"); an absent key yields the default given.
#pragma once

#include <QString>

namespace lumenfold {

class Profile {
public:
    static int get_int(const QString& section, const QString& key, int fallback);
    static void write_int(const QString& section, const QString& key, int value);
    static QString get_string(const QString& section, const QString& key, const QString& fallback = QString());
    static void write_string(const QString& section, const QString& key, const QString& value);
};

}  // namespace lumenfold
