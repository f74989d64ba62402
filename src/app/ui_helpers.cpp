#include "app/ui_helpers.h"

#include "model/field_text.h"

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

float field_float(const QString& text) { return field_number(text.toLocal8Bit().constData()); }

int field_size(const QString& text) { return field_count(text.toLocal8Bit().constData()); }

}  // namespace lumenfold
