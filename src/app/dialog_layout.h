// Dialog layouts in dialog units. A horizontal unit is a quarter of the dialog font's
// average character width (measured over "A".."Z" and "a".."z"), a vertical unit an
// eighth of its height, so every panel keeps its proportions at any font size. The
// helpers place one control each at a dialog-unit rectangle inside a parent widget.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <initializer_list>

class QWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QComboBox;

namespace lumenfold {

// The font every dialog is laid out with: 8 point sans serif.
QFont dialog_font();

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits() : DialogUnits(dialog_font()) {}
    int x(int du) const;
    int y(int du) const;
    QRect rect(int x_du, int y_du, int w_du, int h_du) const;
    int base_x() const { return base_x_; }
    int base_y() const { return base_y_; }

private:
    int base_x_;
    int base_y_;
};

enum class LabelStyle { centred, right, left, centred_bordered };

QLabel* place_label(QWidget* parent, const DialogUnits& du, const QString& text, QRect r_du, LabelStyle style);
QLineEdit* place_edit(QWidget* parent, const DialogUnits& du, QRect r_du, const QString& name, bool right_aligned);
QPushButton* place_button(QWidget* parent, const DialogUnits& du, const QString& text, QRect r_du, const QString& name);

// Width in pixels of a mesh field: room for twelve characters ("-1.23456789e").
int mesh_field_width(const QFont& font);
// Width in pixels of a processor panel: 150 dialog units, or what its mesh rows need.
int processor_panel_width(const QFont& font);
// Stretches a control placed at the panel's left margin to the panel's right margin.
void stretch_to_panel(QWidget* w, int panel_width, const DialogUnits& du);
// The two columns under a panel's full-width buttons share its width: `left` takes the
// first, each of `right` the second, each on the row it was placed on.
void share_two_columns(QWidget* left, std::initializer_list<QWidget*> right, int panel_width, const DialogUnits& du);

// The "…" button at the right end of a panel's "Load points" row: `load` gives up the room
// it takes. Named "choose_points", with `tooltip`; `y` is the row's top in dialog units.
QPushButton* place_choose_button(QWidget* parent, const DialogUnits& du, QPushButton* load, int y,
                                 const QString& tooltip);

// The "smooth" check box of a level-set panel, beside its Evolve button: Evolve keeps the
// left part of its cell and the box, named "smooth", takes the rest.
QCheckBox* place_smooth_box(QWidget* parent, const DialogUnits& du, QPushButton* evolve);

// A panel's "X mesh :" row: the label, from-edit, "~", to-edit, "size : " and size-edit,
// each edit mesh_field_width wide, from column 35. `prefix` names the edits prefix_from, prefix_to,
// prefix_size. The out-parameters receive the three edits.
void place_mesh_row(QWidget* parent, const DialogUnits& du, const QString& label, int y_du, const QString& prefix,
                    bool right_aligned, QLineEdit** from, QLineEdit** to, QLineEdit** size);

}  // namespace lumenfold
