#include "app/ui_helpers.h"

#include <QApplication>
#include <QMessageBox>

#include <cmath>
#include <cstdlib>

namespace lumenfold {

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

void show_message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Lumenfold"), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("lumenfold_message"));
    box.exec();
}

float field_float(const QString& text) {
    QByteArray bytes = text.toLocal8Bit();
    return static_cast<float>(std::atof(bytes.constData()));
}

int field_size(const QString& text) {
    QByteArray bytes = text.toLocal8Bit();
    double v = std::atof(bytes.constData());
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

}  // namespace lumenfold
