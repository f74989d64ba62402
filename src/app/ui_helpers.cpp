#include "app/ui_helpers.h"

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

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

void keep_title_whole(QMessageBox& box) {
    // A message box is as narrow as its text; the window manager then shortens the title
    // ("Lu...d"). A spanning spacer keeps the box wide enough for the title and its buttons.
    QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
    const int title = fm.horizontalAdvance(box.windowTitle()) * 2 + 160;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(std::max(title, 260), 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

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
            const QString& text = fields[3 * a + p];
            const QString name = QStringLiteral("the %1 mesh %2").arg(QLatin1Char("XYZ"[a])).arg(QLatin1String(parts[p]));
            const QByteArray bytes = text.trimmed().toLocal8Bit();
            if (bytes.isEmpty()) return name + QStringLiteral(" is empty");
            char* end = nullptr;
            (void)std::strtod(bytes.constData(), &end);
            if (end == bytes.constData() || *end != '\0')
                return QStringLiteral("%1 '%2' is not a number").arg(name, text);
        }
    return std::nullopt;
}

float field_float(const QString& text) { return field_number(text.toLocal8Bit().constData()); }

int field_size(const QString& text) { return field_count(text.toLocal8Bit().constData()); }

}  // namespace lumenfold
