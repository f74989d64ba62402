// The About box: modal, captioned "Lumenfold", the application icon at the left, a few
// lines about the program and a default "OK" button.
#pragma once

#include <QDialog>

namespace lumenfold {

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent);
};

// The application icon, drawn from res/lumenfold.svg's shapes (the window, the About box
// and the installed .desktop entry share it).
QIcon app_icon();

}  // namespace lumenfold
