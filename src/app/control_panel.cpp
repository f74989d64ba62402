/*
 * Lays out the left-hand panel and ties its three parts together: the processor choice, the list
 * of signals and the button that shows one. Choosing a processor destroys the current panel and
 * builds the new one inside the host frame. List rows stand for registry indices, so a selected
 * row can be handed straight to the frame for showing or deleting. The signals belong to the
 * frame's side, and this class only looks them up and asks for their removal.
 */
#include "app/control_panel.h"

#include "app/dialog_layout.h"
#include "app/main_frame.h"
#include "app/profile.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QAction>
#include <QKeyEvent>

#include <functional>
#include <QMessageBox>

#include "app/ui_helpers.h"
#include "view/glview.h"

namespace lumenfold {

namespace {
// The "Signals" list keeps a line selected once one is: a click on the empty part of the
// list, or a control-click on the selected line, leaves the selection as it is, so
// "OpenGL View" always has the line the user last picked.
class SignalList : public QListWidget {
public:
    using QListWidget::QListWidget;
    // Set by ControlPanel after construction; while it is empty, the Delete key is handled like
    // any other key.
    std::function<void()> on_delete;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Delete && on_delete) {
            on_delete();
            return;
        }
        QListWidget::keyPressEvent(e);
    }

    // A control-click on the selected line arrives as a toggle or deselect, and is turned into
    // selecting that same row again. An invalid index means the click hit no line.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override {
        if (!index.isValid()) return QItemSelectionModel::NoUpdate;
        QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
        if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
            return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        return flags;
    }
};
}  // namespace

// These strings are both the combo's texts and the keys given to create_processor_panel. The
// profile stores the position, not the name, so reordering them changes what a saved choice means.
const char* const ControlPanel::processor_names[3] = {"FunctionW", "InterpolationW", "Interpolation3DW"};

ControlPanel::ControlPanel(MainFrame* frame, QWidget* parent) : QWidget(parent), m_p_frame(frame) {
    setObjectName(QStringLiteral("control_panel"));
    // A stored choice that names no processor (garbage, out of range) falls back to the first.
    m_n_select = Profile::get_int(QStringLiteral("Body_Part"), QStringLiteral("m_n_select"), 0, 0,
                                  static_cast<int>(std::size(processor_names)) - 1);

    setFont(dialog_font());
    // The units come from the widget's font, so the font must already be set.
    DialogUnits du(font());
    // The host holds the widest processor panel; the list and the button follow it.
    const int host_w = processor_panel_width(font()) + du.x(5);
    const int width = du.x(5) + host_w + du.x(6);
    setFixedSize(width, du.y(540));

    place_label(this, du, QStringLiteral("Processors"), QRect(5, 5, 40, 15), LabelStyle::centred_bordered);
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("processors"));
    // The width is chosen so that the combo's right edge falls on the host frame's, at du.x(5) +
    // host_w.
    combo_->setGeometry(du.x(55), du.y(5), du.x(5) + host_w - du.x(55), du.y(15));
    place_label(this, du, QStringLiteral("Signals"), QRect(5, 170, 40, 15), LabelStyle::centred_bordered);
    list_ = new SignalList(this);
    list_->setObjectName(QStringLiteral("signals"));
    list_->setGeometry(du.x(5), du.y(190), host_w, du.y(120));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting must stay off: a row number is used as the signal's registry index.
    list_->setSortingEnabled(false);
    host_ = new QFrame(this);
    host_->setObjectName(QStringLiteral("processor_host"));
    host_->setGeometry(du.x(5), du.y(25), host_w, du.y(140));
    host_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    view_button_ =
        place_button(this, du, QStringLiteral("OpenGL View"), QRect(7, 315, 150, 22), QStringLiteral("opengl_view"));
    // Replaces the fixed width given just above, so that the button follows the host's width and
    // ends about two units inside its right edge.
    view_button_->setGeometry(du.x(7), du.y(315), host_w - du.x(4), du.y(22));

    // The combo is filled and set before its signal is connected, because adding the first item
    // already changes the current index. The explicit call then builds the first panel exactly
    // once, and it needs host_ to exist.
    for (const char* name : processor_names) combo_->addItem(QString::fromLatin1(name));
    combo_->setCurrentIndex(m_n_select);
    OnSelChangeProcessor();

    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int) { OnSelChangeProcessor(); });
    connect(view_button_, &QPushButton::clicked, this, [this] { OnShowSignal(); });
    // A double-click shows the line, as "OpenGL View" does.
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { m_p_frame->show_selected_signal(list_->row(item)); });
    auto* remove = new QAction(QStringLiteral("Delete"), list_);
    remove->setObjectName(QStringLiteral("delete_signal"));
    list_->addAction(remove);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Shared by the context menu action and the Delete key, so both act on the selected line and
    // do nothing when there is none.
    auto delete_current = [this] {
        const int row = current_selection();
        if (row >= 0) delete_signal(row);
    };
    connect(remove, &QAction::triggered, this, delete_current);
    // The cast holds because list_ was created as a SignalList above; the member has the base type
    // since the header does not know the derived class.
    static_cast<SignalList*>(list_)->on_delete = delete_current;
}

ControlPanel::~ControlPanel() {
    // Done in the destructor's body, while the combo and the other child widgets still exist;
    // QWidget deletes the remaining children afterwards.
    destroy_processor();
    Profile::write_int(QStringLiteral("Body_Part"), QStringLiteral("m_n_select"), combo_->currentIndex());
}

void ControlPanel::destroy_processor() {
    // The panel writes its fields to the profile as it goes.
    delete m_p_processor;
    // processor() and delete_signal read this pointer, so it must not keep pointing at the deleted
    // panel.
    m_p_processor = nullptr;
}

void ControlPanel::OnSelChangeProcessor() {
    int sel = combo_->currentIndex();
    if (sel < 0) return;
    QString name = combo_->itemText(sel);
    // The old panel goes before the new one is built, so two never share the host. If the name is
    // unknown, the pointer simply stays null and the host is empty.
    destroy_processor();
    QWidget* panel = create_processor_panel(name, m_p_frame, host_);
    if (!panel) return;
    panel->move(0, 0);
    panel->show();
    m_p_processor = panel;
}

void ControlPanel::OnShowSignal() { m_p_frame->show_selected_signal(current_selection()); }

// Clearing deletes every item, so the selection is lost and item pointers kept from before are
// invalid. Lines are added in registry order, which makes row i signal i.
void ControlPanel::refresh_signal_list() {
    list_->clear();
    const SignalRegistry& r = m_p_frame->registry();
    for (int i = 0; i < m_p_frame->signal_count(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(r.describe_at(i)), list_);
        item->setToolTip(QString::fromStdString(r.box_at(i)));
    }
}

// The checks run from firm to optional: an index without a signal fails quietly, a signal in use
// is refused, and a displayed one needs a Yes. Only then is the frame asked to remove it, and its
// answer is returned.
bool ControlPanel::delete_signal(int index) {
    SignalData* s = m_p_frame->signal_at(index);
    if (!s) return false;
    const QString what = QString::fromUtf8(s->type_tag().c_str()) + QStringLiteral(" \"") +
                         QString::fromStdString(m_p_frame->registry().shown_name_at(index)) + QStringLiteral("\"");
    // The cast gives null both when there is no panel and when the panel is not a SignalUser; in
    // either case nothing blocks the deletion.
    if (auto* user = dynamic_cast<SignalUser*>(m_p_processor); user && user->uses(s)) {
        // The two-argument arg fills both places in one pass, so a signal name that itself
        // contains "%2" is left as it is.
        show_message(this, QStringLiteral("%1 is still used by %2 for its next steps; it can be deleted once "
                                          "another processor is chosen.")
                               .arg(what, m_p_processor->objectName()));
        return false;
    }
    bool shown = false;
    GLView* view = m_p_frame->view();
    // Compares addresses, so another signal with the same name does not count as displayed.
    for (int i = 0; i < view->ShownCount(); ++i) shown = shown || view->ShownAt(i) == s;
    if (shown) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Lumenfold"),
                        QStringLiteral("%1 is displayed. Delete it and take it off the view?").arg(what),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("confirm_delete"));
        // Pressing Enter straight away keeps the signal.
        box.setDefaultButton(QMessageBox::No);
        keep_title_whole(box);
        if (box.exec() != QMessageBox::Yes) return false;
    }
    return m_p_frame->remove_signal(index);
}

int ControlPanel::current_selection() const {
    QListWidgetItem* item = list_->currentItem();
    // Qt tracks the current item and the selection separately, so a line counts only when it is
    // both.
    return item && item->isSelected() ? list_->row(item) : -1;
}

// In single-selection mode this also selects the row, so current_selection then reports it.
void ControlPanel::select_line(int index) { list_->setCurrentRow(index); }

}  // namespace lumenfold
