/*
 * Turns sizes given in dialog units into pixels and creates or rearranges Qt controls with them. A
 * DialogUnits object measures one font when it is constructed, and the placing functions pass
 * their rectangles through it. Mesh rows differ: their fields are sized in pixels from the font's
 * digits, so one column calculation serves both the row and the panel's minimum width. The
 * functions that stretch or share controls read geometry that is already set, so the controls must
 * be placed first.
 */
#include "app/dialog_layout.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace lumenfold {

QFont dialog_font() {
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics fm(font);
    // w / 26 is twice the average letter width, so adding 1 and halving rounds it: w = 338 gives
    // 13, then 14 / 2 = 7.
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

// With a base of 6, 35 units give (210 + 2) / 4 = 53 pixels; -35 gives -53, since the half is
// added away from zero.
int DialogUnits::x(int du) const { return mul_div(du, base_x_, 4); }
int DialogUnits::y(int du) const { return mul_div(du, base_y_, 8); }

// Position and size are rounded separately, so edges can differ by a pixel from the summed units:
// with a base of 6, x(1) + x(1) is 4 but x(2) is 3.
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
    // Keeps Enter in a dialog's field from clicking this button through Qt's auto-default.
    b->setAutoDefault(false);
    return b;
}

int mesh_field_width(const QFont& font) {
    QFontMetrics fm(font);
    // Twelve of the widest digits, "-1.23456789e" and the like, plus the frame and margins.
    return fm.horizontalAdvance(QString(12, QLatin1Char('0'))) + 12;
}

namespace {
// Columns of a mesh row in pixels: from, "~", to, "size : ", size.
struct MeshColumns {
    int from, tilde, to, size_label, size, right, field;
};
// Each column starts from the one before, mixing scaled gaps with the pixel width of a field. With
// a base of 6 and a field of 96: from 53, tilde 149, to 164, size_label 263, size 296, right 392.
MeshColumns mesh_columns(const DialogUnits& du, const QFont& font) {
    MeshColumns c{};
    c.field = mesh_field_width(font);
    c.from = du.x(35);
    c.tilde = c.from + c.field;
    c.to = c.tilde + du.x(10);
    c.size_label = c.to + c.field + du.x(2);
    c.size = c.size_label + du.x(22);
    c.right = c.size + c.field;
    return c;
}
}  // namespace

int processor_panel_width(const QFont& font) {
    DialogUnits du(font);
    // With that base and field the mesh row decides: 392 + 8 = 400 against 225.
    return std::max(du.x(150), mesh_columns(du, font).right + du.x(5));
}

void stretch_to_panel(QWidget* w, int panel_width, const DialogUnits& du) {
    w->setGeometry(w->x(), w->y(), panel_width - w->x() - du.x(5), w->height());
}

void share_two_columns(QWidget* left, std::initializer_list<QWidget*> right, int panel_width, const DialogUnits& du) {
    // The 15 units are two margins and a gap, 5 each: a panel of 400 with a base of 6 gives (400 -
    // 23) / 2 = 188 per column.
    const int column = (panel_width - du.x(15)) / 2;
    left->setGeometry(du.x(5), left->y(), column, left->height());
    for (QWidget* w : right) w->setGeometry(du.x(10) + column, w->y(), column, w->height());
}

QPushButton* place_choose_button(QWidget* parent, const DialogUnits& du, QPushButton* load, int y,
                                 const QString& tooltip) {
    QPushButton* choose =
        place_button(parent, du, QStringLiteral("\u2026"), QRect(5, y, 15, 15), QStringLiteral("choose_points"));
    choose->setToolTip(tooltip);
    // Shrinks load first, because the button is placed from its new width. A later
    // stretch_to_panel on load would run under the button.
    load->setGeometry(load->x(), load->y(), load->width() - choose->width() - du.x(3), load->height());
    choose->move(load->x() + load->width() + du.x(3), load->y());
    return choose;
}

QCheckBox* place_smooth_box(QWidget* parent, const DialogUnits& du, QPushButton* evolve) {
    auto* box = new QCheckBox(QStringLiteral("smooth"), parent);
    box->setObjectName(QStringLiteral("smooth"));
    box->setToolTip(
        QStringLiteral("Evolve by the distance-weighted smoothing flow, which holds the surface "
                       "together across holes in the samples, instead of the convection alone"));
    const int w = box->sizeHint().width(), gap = du.x(2);
    // A copy, because the next line changes evolve's geometry while the box still needs the old
    // right edge. QRect::right() is left + width - 1, hence the + 1 below.
    const QRect cell = evolve->geometry();
    evolve->setGeometry(cell.x(), cell.y(), cell.width() - w - gap, cell.height());
    box->setGeometry(cell.right() + 1 - w, cell.y(), w, cell.height());
    return box;
}

void place_mesh_row(QWidget* parent, const DialogUnits& du, const QString& label, int y, const QString& prefix,
                    bool right_aligned, QLineEdit** from, QLineEdit** to, QLineEdit** size) {
    // Measured with the parent's font, so processor_panel_width must be given the same font for
    // the row to fit.
    const MeshColumns c = mesh_columns(du, parent->font());
    place_label(parent, du, label, QRect(5, y, 30, 12), LabelStyle::centred);
    const int top = du.y(y), h = du.y(12);
    auto edit = [&](int x, const QString& name) {
        // The x and width here are placeholders; the pixel geometry that follows replaces them.
        QLineEdit* e = place_edit(parent, du, QRect(0, y, 1, 12), prefix + name, right_aligned);
        e->setGeometry(x, top, c.field, h);
        return e;
    };
    *from = edit(c.from, QStringLiteral("_from"));
    QLabel* tilde = place_label(parent, du, QStringLiteral("~"), QRect(0, y, 8, 12), LabelStyle::centred);
    tilde->setGeometry(c.tilde, top, c.to - c.tilde, h);
    *to = edit(c.to, QStringLiteral("_to"));
    QLabel* size_label = place_label(parent, du, QStringLiteral("size : "), QRect(0, y, 20, 12), LabelStyle::centred);
    size_label->setGeometry(c.size_label, top, c.size - c.size_label, h);
    *size = edit(c.size, QStringLiteral("_size"));
}

}  // namespace lumenfold
