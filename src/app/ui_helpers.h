// Small user-interface helpers shared by the panels: the wait cursor around a long
// computation, the message box captioned with the application title, and the C library's
// field conversions (atof; sizes truncated toward zero, NaN to 0, saturated to the int range).
#pragma once

#include <QString>

class QWidget;

namespace lumenfold {

class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// A modal box captioned "Lumenfold" with an OK button; returns when it is closed.
void show_message(QWidget* parent, const QString& text);

float field_float(const QString& text);
int field_size(const QString& text);

}  // namespace lumenfold
