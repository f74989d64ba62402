/*
 * Supports the panels' input handling: mesh texts are checked for being numbers, and separate
 * converters turn text into values without reporting errors. A panel that wants a message for bad
 * text therefore has to run the check before converting.
 */
#include "app/ui_helpers.h"
#include "view/glview.h"

#include "model/field_text.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <algorithm>

#include <cmath>
#include <cstdlib>

namespace lumenfold {

// Qt stacks override cursors, so nested instances each undo just their own.
WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

void show_message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Lumenfold"), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("lumenfold_message"));
    keep_title_whole(box);
    box.exec();
}

std::optional<QString> mesh_field_problem(const QString* const fields, int axes) {
    static const char* const parts[3] = {"start", "end", "size"};
    for (int a = 0; a < axes; ++a)
        for (int p = 0; p < 3; ++p) {
            // Fields lie three per axis, so the Y size is at 3 * 1 + 2 = 5; axes may not exceed 3.
            const QString& text = fields[3 * a + p];
            const QString name =
                QStringLiteral("the %1 mesh %2").arg(QLatin1Char("XYZ"[a])).arg(QLatin1String(parts[p]));
            const QByteArray bytes = text.trimmed().toLocal8Bit();
            if (bytes.isEmpty()) return name + QStringLiteral(" is empty");
            char* end = nullptr;
            (void)std::strtod(bytes.constData(), &end);
            // Nothing read, or text left over as in "3x", fails; trimming beforehand keeps
            // trailing blanks from counting as leftovers.
            if (end == bytes.constData() || *end != '\0')
                return QStringLiteral("%1 '%2' is not a number").arg(name, text);
        }
    return std::nullopt;
}

float field_float(const QString& text) { return field_number(text.toLocal8Bit().constData()); }

int field_size(const QString& text) { return field_count(text.toLocal8Bit().constData()); }

}  // namespace lumenfold
