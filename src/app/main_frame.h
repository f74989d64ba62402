// MainFrame: the one top-level window. Its menu bar turns every command into a change of
// a view setting followed by a rebuild and a redraw; the control panel sits at the left
// edge of the client area at its dialog size and the OpenGL view fills the rest on every
// resize. It owns the SignalRegistry and offers the registry operations the panels use.
#pragma once

#include "app/signal_registry.h"

#include <QMainWindow>
#include <functional>
#include <map>

class QAction;

namespace lumenfold {

class GLView;
class ControlPanel;

// Menu command ids.
enum MenuCommand : int {
    ID_FILE_LOAD = 32787,
    ID_FILE_SAVE = 32788,
    ID_APP_EXIT = 57665,
    ID_FTN_SHOW = 32804,
    ID_FTN_HIDE = 32803,
    ID_LVL_ZERO = 32802,
    ID_LVL_ALL = 32801,
    ID_LVL_HIDE = 32800,
    ID_GRD_SHOW = 32805,
    ID_GRD_HIDE = 32806,
    ID_LEVEL_ZERO_SHOW = 32817,
    ID_SECTION1_SHOW = 32818,
    ID_SECTION2_SHOW = 32819,
    ID_GRID_SHOW = 32820,
    ID_GRID_HIDE = 32821,
    ID_ROT_TOP = 32796,
    ID_ROT_BOTTOM = 32797,
    ID_ROT_LEFT = 32798,
    ID_ROT_RIGHT = 32799,
    ID_FILL_MODE = 32807,
    ID_LINE_MODE = 32808,
    ID_APP_ABOUT = 32775,
    ID_RESET_VIEW = 32830,
    ID_LEGEND = 32831,
};

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    MainFrame();
    // Stores the panel fields and the processor choice, then deletes every signal.
    ~MainFrame() override;

    // Appends the signal (the registry takes it), rebuilds the list, selects the new line.
    // `step` names the step that made it, shown for a signal without a name.
    void add_signal(SignalData* s, const std::string& step = std::string());
    // Takes the signal at `index` off the view (rebuilding it when it was shown), deletes
    // it from the registry and rebuilds the list. The caller has made sure no panel
    // still uses it. False for an index outside the registry.
    bool remove_signal(int index);
    // Re-describes the list's lines (sizes and ranges) after a step changed a signal in place.
    void refresh_signal_list();
    // Makes the registry signal at `index` the only displayed one and redraws; any other
    // index changes nothing. Returns the view either way.
    GLView* show_selected_signal(int index);
    int signal_count() const;
    int current_selection() const;
    SignalData* signal_at(int index) const;
    Text signal_name_at(int index) const;

    const SignalRegistry& registry() const { return registry_; }
    GLView* view() const { return view_; }
    ControlPanel* control_panel() const { return panel_; }
    // The menu action of a command id, null when there is none.
    QAction* action(int id) const;
    // Runs a menu command as if it had been chosen.
    void OnCommand(int id);
    // Ticks the menu items of the view's current modes (after a panel changed them).
    void refresh_menu_checks() { update_checks(); }

    // A long step runs in the background (processors/background_step.h): the control
    // panel and the menus that read or change signals are disabled, the view holds its
    // rebuilds; `cancel` stops the step (closing the window calls it, and the window closes
    // once the step has ended). end_step undoes it all and makes the held rebuild.
    void begin_step(std::function<void()> cancel);
    void end_step();
    bool step_running() const { return static_cast<bool>(cancel_step_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void build_menu();
    void OnSize();
    // Ticks the menu items of the view's current modes.
    void update_checks();

    QWidget* client_ = nullptr;
    GLView* view_ = nullptr;
    ControlPanel* panel_ = nullptr;
    SignalRegistry registry_;
    std::map<int, QAction*> actions_;
    std::function<void()> cancel_step_;
    bool close_after_step_ = false;
    QString last_picture_note_;
};

}  // namespace lumenfold
