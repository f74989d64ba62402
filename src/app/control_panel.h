// ControlPanel: the left-hand side of the main window. The "Processors" combo box picks
// one processor, whose panel lives in the host frame; the "Signals" list shows every
// registry signal as "tag  :  name"; "OpenGL View" sends the selected one to the view.
// The chosen processor is kept in the profile ("Body_Part", "m_n_select").
#pragma once

#include "model/work_context.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QListWidget;
class QFrame;
class QPushButton;

namespace lumenfold {

class MainFrame;
class SignalData;

// A processor panel that keeps pointers to registry signals for its later steps says
// which; the Signals list does not delete a signal a panel still uses.
class SignalUser {
public:
    virtual ~SignalUser() = default;
    virtual bool uses(const SignalData* s) const = 0;
};

class ControlPanel : public QWidget {
    Q_OBJECT
public:
    ControlPanel(MainFrame* frame, QWidget* parent);
    // Stores the processor choice; the processor panel stores its own fields first.
    ~ControlPanel() override;

    // Rebuilds the whole "Signals" list from the registry: each line names the kind, the
    // name (or the step that made it), the mesh size and the value range; its tooltip
    // gives the mesh box.
    void refresh_signal_list();
    // "Delete" of the Signals list (the Delete key and the context menu): refuses, with a
    // message, a signal the current panel still uses; asks first when it is displayed;
    // then removes it and frees it. True when it was deleted.
    bool delete_signal(int index);
    // The list's current line, -1 when none.
    int current_selection() const;
    void select_line(int index);

    QComboBox* processor_combo() const { return combo_; }
    QListWidget* signal_list() const { return list_; }
    QFrame* host() const { return host_; }
    QPushButton* view_button() const { return view_button_; }
    // The current processor panel, null when none is shown.
    QWidget* processor() const { return m_p_processor; }

    // The processors, in combo order.
    static const char* const processor_names[3];

private:
    void OnSelChangeProcessor();
    void OnShowSignal();
    void destroy_processor();

    MainFrame* m_p_frame;
    QWidget* m_p_processor = nullptr;
    int m_n_select = 0;
    QComboBox* combo_ = nullptr;
    QListWidget* list_ = nullptr;
    QFrame* host_ = nullptr;
    QPushButton* view_button_ = nullptr;
};

// Builds the panel of the named processor inside `host`, or returns null for an unknown
// name. Defined by the processors.
QWidget* create_processor_panel(const QString& name, MainFrame* frame, QWidget* host);

// Runs the recording of a large picture as a step of the window ("Drawing the picture":
// worker thread, progress dialog, Cancel); the frame gives it to its view. Defined by the
// processors, beside the other steps.
std::function<bool(const std::function<void(const WorkContext&)>&)> make_drawing_runner(MainFrame* frame);

}  // namespace lumenfold
