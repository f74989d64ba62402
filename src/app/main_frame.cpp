/*
 * Holds the main window together: menu bar, control panel, drawing view and the registry of
 * signals. A menu action arrives as a command id, which changes flags in the view's scene; the
 * check marks are then read back from those flags and the picture is rebuilt and drawn. Signals
 * enter and leave through the registry, with the panel's list and the view kept in step. While a
 * computation runs, the panel and the menus that could touch its signals are disabled, and closing
 * the window waits for it to stop.
 */
#include "app/main_frame.h"

#include "app/about_box.h"
#include "app/control_panel.h"
#include "app/export_actions.h"
#include "app/profile.h"
#include "view/glview.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace lumenfold {

MainFrame::MainFrame() {
    setWindowTitle(QStringLiteral("Lumenfold"));
    setObjectName(QStringLiteral("main_frame"));
    // A refused profile file or a failed save is said here, once per run each.
    Profile::set_reporter([this](const QString& message) { statusBar()->showMessage(message); });
    // The order matters: add_export_actions looks up the File menu, its Exit action and the
    // panel's signal list, and update_checks needs both the actions and the view's scene.
    build_menu();
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client_area"));
    setCentralWidget(client_);
    panel_ = new ControlPanel(this, client_);
    panel_->move(0, 0);
    view_ = new GLView(client_);
    view_->setObjectName(QStringLiteral("gl_view"));
    // The view has no area until a resize of the client widget brings OnSize, which gives it the
    // space right of the panel.
    view_->setGeometry(0, 0, 0, 0);
    view_->set_build_runner(make_drawing_runner(this));
    // What the view says about its picture (fewer nodes drawn, a cancelled drawing) stays
    // in the status line until the next picture says something else.
    connect(view_, &GLView::picture_noted, this, [this](const QString& note) {
        // An empty note clears the line only while it still shows the previous note, so a message
        // from elsewhere, such as the profile reporter, is not wiped.
        if (!note.isEmpty()) statusBar()->showMessage(note);
        else if (statusBar()->currentMessage() == last_picture_note_) statusBar()->clearMessage();
        last_picture_note_ = note;
    });
    panel_->show();
    client_->installEventFilter(this);
    add_export_actions(this);
    update_checks();
}

MainFrame::~MainFrame() {
    // The panels store their fields while the registry's signals still exist; the view
    // holds borrowed pointers only and goes before them.
    delete panel_;
    panel_ = nullptr;
    // Kept until the panel is gone, so trouble while its fields are stored can still be reported;
    // dropped then, because the reporter holds this.
    Profile::set_reporter(nullptr);
    delete view_;
    view_ = nullptr;
}

bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == client_ && event->type() == QEvent::Resize) OnSize();
    return QMainWindow::eventFilter(watched, event);
}

void MainFrame::begin_step(std::function<void()> cancel) {
    cancel_step_ = std::move(cancel);
    // closeEvent calls the function without testing it, and an empty std::function throws when
    // called.
    if (!cancel_step_) cancel_step_ = [] {};
    panel_->setEnabled(false);
    // The view's menus only change how it draws (the rebuild waits); the rest may read or
    // write the signals the step is working on.
    for (QMenu* m : menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The names are those build_menu sets, with the ampersand removed: "&File" is "menu_File".
        // Of the menus built there, File is the one disabled. A new menu is disabled too unless it
        // is listed here.
        const QString name = m->objectName();
        const bool view_only = name == QLatin1String("menu_Rotation") || name == QLatin1String("menu_About") ||
                               name == QLatin1String("menu_effect") || name == QLatin1String("menu_3D") ||
                               name == QLatin1String("menu_4D");
        if (!view_only) m->menuAction()->setEnabled(false);
    }
    view_->set_busy(true);
}

void MainFrame::end_step() {
    // Cleared before any close is requested, so closeEvent no longer takes the step for a running
    // one.
    cancel_step_ = nullptr;
    for (QMenu* m : menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        m->menuAction()->setEnabled(true);
    panel_->setEnabled(true);
    view_->set_busy(false);
    if (close_after_step_) {
        close_after_step_ = false;
        // Posted to the event loop, so the code that called end_step returns before the window
        // closes. The flag is reset first; otherwise the end of a later step would close the
        // window too.
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void MainFrame::closeEvent(QCloseEvent* e) {
    if (step_running()) {
        // The step stops first; the window closes when it has.
        close_after_step_ = true;
        cancel_step_();
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
}

void MainFrame::OnSize() {
    // The destructor nulls both pointers, so a resize arriving during teardown does nothing.
    if (!view_ || !panel_) return;
    int p = panel_->width();
    // With a client 1600 wide and a panel of 400, the view gets x = 400 and a width of 1200.
    view_->setGeometry(p, 0, client_->width() - p, client_->height());
}

void MainFrame::build_menu() {
    struct Item {
        const char* popup;
        const char* text;  // null for a separator
        int id;
    };
    // Rows appear in menu order, and a popup is created at its first row. An id that sets a scene
    // flag also needs a case in OnCommand, an entry in update_checks and a place in the checkable
    // list below.
    static const Item items[] = {
        {"&File", nullptr, 0},
        {"&File", "Load", ID_FILE_LOAD},
        {"&File", "Save", ID_FILE_SAVE},
        {"&File", "E&xit", ID_APP_EXIT},
        {"3D", "Ftn show", ID_FTN_SHOW},
        {"3D", "Ftn hide", ID_FTN_HIDE},
        {"3D", "Lvl zero", ID_LVL_ZERO},
        {"3D", "Lvl all", ID_LVL_ALL},
        {"3D", "Lvl hide", ID_LVL_HIDE},
        {"3D", "Grd show", ID_GRD_SHOW},
        {"3D", "Grd hide", ID_GRD_HIDE},
        {"4D", "Level zero Show", ID_LEVEL_ZERO_SHOW},
        {"4D", "Section 1/2 Show", ID_SECTION1_SHOW},
        {"4D", "Section 2/2 Show", ID_SECTION2_SHOW},
        {"4D", "Grid Show", ID_GRID_SHOW},
        {"4D", "Grid Hide", ID_GRID_HIDE},
        {"Rotation", "Top", ID_ROT_TOP},
        {"Rotation", "Bottom", ID_ROT_BOTTOM},
        {"Rotation", "Left", ID_ROT_LEFT},
        {"Rotation", "Right", ID_ROT_RIGHT},
        {"Rotation", nullptr, 0},
        {"Rotation", "Reset view", ID_RESET_VIEW},
        {"effect", "Fill mode", ID_FILL_MODE},
        {"effect", "Line mode", ID_LINE_MODE},
        {"effect", nullptr, 0},
        {"effect", "Axes and legend", ID_LEGEND},
        {"About", "About", ID_APP_ABOUT},
    };
    std::map<QString, QMenu*> popups;
    for (const Item& it : items) {
        QString popup = QString::fromLatin1(it.popup);
        // A reference into the map: the first lookup inserts a null pointer, and assigning the new
        // menu through it makes later rows find the same popup.
        QMenu*& menu = popups[popup];
        if (!menu) {
            menu = menuBar()->addMenu(popup);
            // The menus show their separators as listed, the one that opens "&File" included.
            menu->setSeparatorsCollapsible(false);
            // Works on a copy, because remove edits the string in place.
            menu->setObjectName(QStringLiteral("menu_") + QString(popup).remove(QLatin1Char('&')));
        }
        if (!it.text) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromLatin1(it.text));
        a->setObjectName(QStringLiteral("cmd_%1").arg(it.id));
        a->setData(it.id);
        // Recorded before the disabled entries are skipped, so action() finds those too.
        actions_[it.id] = a;
        int id = it.id;
        if (id == ID_FILE_LOAD || id == ID_FILE_SAVE) {
            // These have no handler; function files are loaded and saved from FunctionW.
            a->setEnabled(false);
            continue;
        }
        switch (id) {
            case ID_FTN_SHOW:
            case ID_FTN_HIDE:
            case ID_LVL_ZERO:
            case ID_LVL_ALL:
            case ID_LVL_HIDE:
            case ID_GRD_SHOW:
            case ID_GRD_HIDE:
            case ID_LEVEL_ZERO_SHOW:
            case ID_SECTION1_SHOW:
            case ID_SECTION2_SHOW:
            case ID_GRID_SHOW:
            case ID_GRID_HIDE:
            case ID_FILL_MODE:
            case ID_LINE_MODE:
            case ID_LEGEND: a->setCheckable(true); break;
            case ID_RESET_VIEW: a->setShortcut(QKeySequence(Qt::Key_Home)); break;
            default: break;
        }
        // Connected to triggered, not toggled: setChecked in update_checks emits toggled alone, so
        // refreshing the marks does not run commands again. The id is copied because the loop
        // variable is gone by then.
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
}

void MainFrame::update_checks() {
    if (!view_) return;
    const Scene& f = view_->scene();
    // The marks are derived from the flags afresh, which also restores one that Qt flipped when a
    // checked entry was clicked again. The level entries share two flags: show with zero marks
    // "Lvl zero", show without it "Lvl all", and no show marks "Lvl hide" whatever the zero flag
    // holds.
    const std::pair<int, bool> states[] = {
        {ID_FTN_SHOW, f.m_b_ftn_show},
        {ID_FTN_HIDE, !f.m_b_ftn_show},
        {ID_LVL_ZERO, f.m_b_lvl_show && f.m_b_lvl_zero},
        {ID_LVL_ALL, f.m_b_lvl_show && !f.m_b_lvl_zero},
        {ID_LVL_HIDE, !f.m_b_lvl_show},
        {ID_GRD_SHOW, f.m_b_grd_show},
        {ID_GRD_HIDE, !f.m_b_grd_show},
        {ID_LEVEL_ZERO_SHOW, f.m_b_level_zero_show},
        {ID_SECTION1_SHOW, f.m_b_section1_show},
        {ID_SECTION2_SHOW, f.m_b_section2_show},
        {ID_GRID_SHOW, f.m_b_grid_show},
        {ID_GRID_HIDE, !f.m_b_grid_show},
        {ID_FILL_MODE, f.m_b_fill_mode},
        {ID_LINE_MODE, !f.m_b_fill_mode},
        {ID_LEGEND, f.m_b_legend_show},
    };
    for (auto [id, on] : states)
        if (QAction* a = action(id)) a->setChecked(on);
}

QAction* MainFrame::action(int id) const {
    // Uses find, since operator[] would insert an entry for an unknown id; callers get null
    // instead.
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// The first switch serves commands that finish by themselves and return. The ids left over set
// plain scene flags in the second switch and share the ending: marks, rebuild, then paint. The
// rebuild comes before the paint so that the new flags show in it.
void MainFrame::OnCommand(int id) {
    GLView& v = *view_;
    switch (id) {
        case ID_APP_EXIT: close(); return;
        case ID_APP_ABOUT: {
            AboutBox box(this);
            box.exec();
            return;
        }
        // A preset puts the picture at its angles and keeps it there: any spin stops.
        case ID_ROT_TOP:
            v.StopSpin();
            v.SetRotation(0, 0);
            return;
        case ID_ROT_BOTTOM:
            v.StopSpin();
            v.SetRotation(180, 0);
            return;
        case ID_ROT_LEFT:
            v.StopSpin();
            v.SetRotation(-90, 0);
            return;
        case ID_ROT_RIGHT:
            v.StopSpin();
            v.SetRotation(90, 180);
            return;
        case ID_RESET_VIEW: v.ResetView(); return;
        case ID_LEVEL_ZERO_SHOW:
            v.ShowLevelZero();
            update_checks();
            return;
        case ID_SECTION1_SHOW:
            v.ShowSection1();
            update_checks();
            return;
        case ID_SECTION2_SHOW:
            v.ShowSection2();
            update_checks();
            return;
        case ID_LEGEND:
            // The overlay is drawn at every paint; no rebuild needed.
            v.scene().m_b_legend_show = !v.scene().m_b_legend_show;
            update_checks();
            v.RenderScene();
            return;
        default: break;
    }
    Scene& f = v.scene();
    switch (id) {
        case ID_FTN_SHOW: f.m_b_ftn_show = true; break;
        case ID_FTN_HIDE: f.m_b_ftn_show = false; break;
        case ID_LVL_ZERO:
            f.m_b_lvl_show = true;
            f.m_b_lvl_zero = true;
            break;
        case ID_LVL_ALL:
            f.m_b_lvl_show = true;
            f.m_b_lvl_zero = false;
            break;
        // Leaves m_b_lvl_zero as it was; both commands that show levels set it anew.
        case ID_LVL_HIDE: f.m_b_lvl_show = false; break;
        case ID_GRD_SHOW: f.m_b_grd_show = true; break;
        case ID_GRD_HIDE: f.m_b_grd_show = false; break;
        case ID_GRID_SHOW: f.m_b_grid_show = true; break;
        case ID_GRID_HIDE: f.m_b_grid_show = false; break;
        case ID_FILL_MODE: f.m_b_fill_mode = true; break;
        case ID_LINE_MODE: f.m_b_fill_mode = false; break;
        // An id without a case here returns before the rebuild.
        default: return;
    }
    update_checks();
    v.BuildScene();
    v.RenderScene();
}

// The list is refreshed before the selection, because the line for the new signal, the last one,
// must exist to be selected.
void MainFrame::add_signal(SignalData* s, const std::string& step) {
    registry_.append(s, step);
    panel_->refresh_signal_list();
    panel_->select_line(registry_.count() - 1);
}

bool MainFrame::remove_signal(int index) {
    SignalData* s = registry_.at(index);
    if (!s) return false;
    bool shown = false;
    // Runs backwards because a removal shifts the later entries, which have been examined already,
    // and to the end because the same signal may be shown more than once.
    for (int i = view_->ShownCount() - 1; i >= 0; --i)
        if (view_->ShownAt(i) == s) {
            view_->RemoveShownAt(i);
            shown = true;
        }
    if (shown) {
        view_->BuildScene();
        view_->RenderScene();
    }
    // Comes after the view has dropped its borrowed pointer and redrawn, so no picture is built
    // from a signal that has left the registry.
    registry_.remove(index);
    panel_->refresh_signal_list();
    if (registry_.count() > 0) panel_->select_line(std::min(index, registry_.count() - 1));
    return true;
}

void MainFrame::refresh_signal_list() {
    // Read before the refresh, which may lose the selection; a negative value means that none was
    // selected.
    const int selected = panel_->current_selection();
    panel_->refresh_signal_list();
    if (selected >= 0) panel_->select_line(selected);
}

GLView* MainFrame::show_selected_signal(int index) {
    // An index out of range leaves the picture as it is; the view is returned in either case.
    if (index >= 0 && index < registry_.count()) {
        SignalData* s = registry_.at(index);
        view_->ClearShown();
        // Drawn as the panel that made it draws it: the 3D cloud and what is computed from
        // it with one scale for the three axes, formulas and the 2D panel's signals with a
        // scale per axis (their heights are values, not lengths).
        Text tag = s->type_tag();
        view_->UseViewState(tag == "Pts3D" || tag == "Ftn3DLocal" || tag == "Vf3D", false);
        view_->AppendShown(s);
        view_->BuildScene();
        view_->RenderScene();
    }
    return view_;
}

int MainFrame::signal_count() const { return registry_.count(); }
// The selection lives in the panel and the signals in the registry, so a caller checks the row
// against signal_count before using it, as on_export does.
int MainFrame::current_selection() const { return panel_->current_selection(); }
SignalData* MainFrame::signal_at(int index) const { return registry_.at(index); }
Text MainFrame::signal_name_at(int index) const { return registry_.name_at(index); }

}  // namespace lumenfold
