// Small user-interface helpers shared by the panels: the wait cursor around a long
// computation, the message box captioned with the application title, and the C library's
// field conversions (atof; sizes truncated toward zero, NaN to 0, saturated to the int range).
#pragma once

#include <QString>

#include <optional>

class QWidget;
class QMessageBox;

namespace lumenfold {

class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// A modal box captioned "Lumenfold" with an OK button, wide enough for its whole title;
// returns when it is closed.
void show_message(QWidget* parent, const QString& text);

// The first mesh field of `fields` (from, to, size per axis, `axes` axes named X, Y, Z)
// whose text is not a number, as the message the panel shows ("the Y mesh size 'abc' is
// not a number", "the X mesh start is empty"); nothing when all are numbers. A number is
// what strtod reads from the whole text, blanks around it allowed.
std::optional<QString> mesh_field_problem(const QString* const fields, int axes);

float field_float(const QString& text);
int field_size(const QString& text);

}  // namespace lumenfold
