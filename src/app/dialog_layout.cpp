#include "app/dialog_layout.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lumenfold {

QFont dialog_font() {
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics fm(font);
    int w = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average over 52 letters, rounded to the nearest pixel.
    base_x_ = (w / 26 + 1) / 2;
    base_y_ = fm.height();
    if (base_x_ < 1) base_x_ = 1;
    if (base_y_ < 1) base_y_ = 1;
}

namespace {
// Rounded a * b / c for the small positive sizes of dialog layouts.
int mul_div(int a, int b, int c) { return (a * b + (a >= 0 ? c / 2 : -c / 2)) / c; }
}  // namespace

int DialogUnits::x(int du) const { return mul_div(du, base_x_, 4); }
int DialogUnits::y(int du) const { return mul_div(du, base_y_, 8); }

QRect DialogUnits::rect(int x_du, int y_du, int w_du, int h_du) const {
    return QRect(x(x_du), y(y_du), x(w_du), y(h_du));
}

QLabel* place_label(QWidget* parent, const DialogUnits& du, const QString& text, QRect r, LabelStyle style) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(du.rect(r.x(), r.y(), r.width(), r.height()));
    switch (style) {
    case LabelStyle::centred: l->setAlignment(Qt::AlignHCenter | Qt::AlignTop); break;
    case LabelStyle::right: l->setAlignment(Qt::AlignRight | Qt::AlignTop); break;
    case LabelStyle::left: l->setAlignment(Qt::AlignLeft | Qt::AlignTop); break;
    case LabelStyle::centred_bordered:
        l->setAlignment(Qt::AlignCenter);
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
        break;
    }
    return l;
}

QLineEdit* place_edit(QWidget* parent, const DialogUnits& du, QRect r, const QString& name, bool right_aligned) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(du.rect(r.x(), r.y(), r.width(), r.height()));
    e->setTextMargins(0, 0, 0, 0);
    if (right_aligned) e->setAlignment(Qt::AlignRight);
    return e;
}

QPushButton* place_button(QWidget* parent, const DialogUnits& du, const QString& text, QRect r, const QString& name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(du.rect(r.x(), r.y(), r.width(), r.height()));
    b->setAutoDefault(false);
    return b;
}

void place_mesh_row(QWidget* parent, const DialogUnits& du, const QString& label, int y, const QString& prefix,
                    bool right_aligned, QLineEdit** from, QLineEdit** to, QLineEdit** size) {
    place_label(parent, du, label, QRect(5, y, 30, 12), LabelStyle::centred);
    *from = place_edit(parent, du, QRect(35, y, 25, 12), prefix + QStringLiteral("_from"), right_aligned);
    place_label(parent, du, QStringLiteral("~"), QRect(60, y, 8, 12), LabelStyle::centred);
    *to = place_edit(parent, du, QRect(70, y, 25, 12), prefix + QStringLiteral("_to"), right_aligned);
    place_label(parent, du, QStringLiteral("size : "), QRect(100, y, 20, 12), LabelStyle::centred);
    *size = place_edit(parent, du, QRect(125, y, 20, 12), prefix + QStringLiteral("_size"), right_aligned);
}

}  // namespace lumenfold
