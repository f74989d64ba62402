#include "app/control_panel.h"

#include "app/dialog_layout.h"
#include "app/main_frame.h"
#include "app/profile.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace lumenfold {

namespace {
// The "Signals" list keeps a line selected once one is: a click on the empty part of the
// list, or a control-click on the selected line, leaves the selection as it is, so
// "OpenGL View" always has the line the user last picked.
class SignalList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override {
        if (!index.isValid()) return QItemSelectionModel::NoUpdate;
        QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
        if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
            return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        return flags;
    }
};
}  // namespace

const char* const ControlPanel::processor_names[3] = {"FunctionW", "InterpolationW", "Interpolation3DW"};

ControlPanel::ControlPanel(MainFrame* frame, QWidget* parent) : QWidget(parent), m_p_frame(frame) {
    setObjectName(QStringLiteral("control_panel"));
    // A stored choice that names no processor (garbage, out of range) falls back to the first.
    m_n_select = Profile::get_int(QStringLiteral("Body_Part"), QStringLiteral("m_n_select"), 0, 0,
                                  static_cast<int>(std::size(processor_names)) - 1);

    setFont(dialog_font());
    DialogUnits du(font());
    // The host holds the widest processor panel; the list and the button follow it.
    const int host_w = processor_panel_width(font()) + du.x(5);
    const int width = du.x(5) + host_w + du.x(6);
    setFixedSize(width, du.y(540));

    place_label(this, du, QStringLiteral("Processors"), QRect(5, 5, 40, 15), LabelStyle::centred_bordered);
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("processors"));
    combo_->setGeometry(du.x(55), du.y(5), du.x(5) + host_w - du.x(55), du.y(15));
    place_label(this, du, QStringLiteral("Signals"), QRect(5, 170, 40, 15), LabelStyle::centred_bordered);
    list_ = new SignalList(this);
    list_->setObjectName(QStringLiteral("signals"));
    list_->setGeometry(du.x(5), du.y(190), host_w, du.y(120));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(false);
    host_ = new QFrame(this);
    host_->setObjectName(QStringLiteral("processor_host"));
    host_->setGeometry(du.x(5), du.y(25), host_w, du.y(140));
    host_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    view_button_ = place_button(this, du, QStringLiteral("OpenGL View"), QRect(7, 315, 150, 22),
                                QStringLiteral("opengl_view"));
    view_button_->setGeometry(du.x(7), du.y(315), host_w - du.x(4), du.y(22));

    for (const char* name : processor_names) combo_->addItem(QString::fromLatin1(name));
    combo_->setCurrentIndex(m_n_select);
    OnSelChangeProcessor();

    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int) { OnSelChangeProcessor(); });
    connect(view_button_, &QPushButton::clicked, this, [this] { OnShowSignal(); });
}

ControlPanel::~ControlPanel() {
    destroy_processor();
    Profile::write_int(QStringLiteral("Body_Part"), QStringLiteral("m_n_select"), combo_->currentIndex());
}

void ControlPanel::destroy_processor() {
    // The panel writes its fields to the profile as it goes.
    delete m_p_processor;
    m_p_processor = nullptr;
}

void ControlPanel::OnSelChangeProcessor() {
    int sel = combo_->currentIndex();
    if (sel < 0) return;
    QString name = combo_->itemText(sel);
    destroy_processor();
    QWidget* panel = create_processor_panel(name, m_p_frame, host_);
    if (!panel) return;
    panel->move(0, 0);
    panel->show();
    m_p_processor = panel;
}

void ControlPanel::OnShowSignal() { m_p_frame->show_selected_signal(current_selection()); }

void ControlPanel::refresh_signal_list() {
    list_->clear();
    for (int i = 0; i < m_p_frame->signal_count(); ++i)
        list_->addItem(QString::fromUtf8(m_p_frame->registry().line_at(i).c_str()));
}

int ControlPanel::current_selection() const {
    QListWidgetItem* item = list_->currentItem();
    return item && item->isSelected() ? list_->row(item) : -1;
}

void ControlPanel::select_line(int index) { list_->setCurrentRow(index); }

}  // namespace lumenfold
