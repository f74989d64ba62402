/*
 * Writes signals and pictures of the view to files, from the File menu or by direct call. The menu
 * handlers ask for a path and run the work under a wrapper that turns exceptions into a message.
 * The work itself opens no dialog: a writer is chosen by the signal's dynamic type and the path's
 * extension, or an error is thrown, and the writer is then handed to an OutputSet and published.
 * Writers hold raw pointers to the signals, which must outlive the publishing.
 */
#include "app/export_actions.h"

#include "app/control_panel.h"
#include "app/main_frame.h"
#include "app/ui_helpers.h"
#include "io/export.h"
#include "io/npy.h"
#include "io/output_set.h"
#include "io/vti.h"
#include "model/errors.h"
#include "model/point_file.h"
#include "render/render_scene.h"
#include "scene/surface_export.h"
#include "view/glview.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>

#include <exception>
#include <new>
#include <string>
#include <vector>

#ifndef LUMENFOLD_VERSION
#define LUMENFOLD_VERSION "unknown"
#endif

namespace lumenfold {

namespace {

const QString kNpy = QStringLiteral("NumPy array (*.npy)");
const QString kVti = QStringLiteral("VTK image data (*.vti)");
const QString kPly = QStringLiteral("Zero isosurface, PLY (*.ply)");
const QString kPts = QStringLiteral("Point file (*.pts)");
const QString kPng = QStringLiteral("PNG picture (*.png)");

std::string tag_of(const SignalData& s) { return s.type_tag().c_str(); }

// The lower-case extension with its dot (".npy"), empty when the name has none.
QString extension_of(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
}

// A name typed without an extension gets the one of the chosen filter ("(*.npy)").
QString with_filter_extension(const QString& path, const QString& filter) {
    // Any suffix is kept, even an unknown one: "run.v2" stays as it is, and writer_for then
    // refuses ".v2".
    if (!QFileInfo(path).suffix().isEmpty()) return path;
    const int star = filter.indexOf(QLatin1String("(*."));
    if (star < 0) return path;
    // For "NumPy array (*.npy)" star is 12 and the closing bracket is at 18, so mid(14, 4) yields
    // ".npy".
    return path + filter.mid(star + 2, filter.indexOf(QLatin1Char(')'), star) - star - 2);
}

// The array name of a signal in a .vti: its own name when it has one, else what it is.
std::string array_name(const SignalData& s, const char* fallback) {
    // Trims spaces at both ends: "  phi " becomes "phi". An empty name, or one of spaces alone,
    // takes the fallback.
    std::string n = s.name.c_str();
    const auto first = n.find_first_not_of(' ');
    if (first == std::string::npos) return fallback;
    n = n.substr(first, n.find_last_not_of(' ') - first + 1);
    return n;
}

VtiOptions window_vti_options(const SignalData& s) {
    VtiOptions o;
    o.field_data = {
        {"program", std::string("lumenfold (Lumenfold) ") + LUMENFOLD_VERSION},
        {"signal", tag_of(s) + (s.name.c_str()[0] ? std::string("  :  ") + s.name.c_str() : std::string())}};
    return o;
}

// The writer of `signal` for the extension `ext`; a FileError naming `path` when the
// signal cannot be written in that format.
OutputSet::Writer writer_for(SignalData& signal, const std::string& ext, const std::string& path) {
    const std::string tag = tag_of(signal);
    // Returns the error instead of throwing it, so the throw stands at each call site. A Pts3D
    // sent to out.vti reads "out.vti: a Pts3D is written as .npy or .pts, not as .vti".
    auto refuse = [&](const char* formats) {
        return FileError(path + ": a " + tag + " is written as " + formats + ", not as " +
                         (ext.empty() ? std::string("a file without an extension") : ext));
    };
    // The returned lambdas keep a pointer to the signal, not a copy, so they must run while it
    // exists.
    if (auto* pts3 = dynamic_cast<Pts3D*>(&signal)) {
        if (ext == ".npy")
            return [pts3](const std::string& p) {
                // Reads the points as rows of three consecutive floats, so the point type must
                // hold just those floats, without padding.
                write_npy_f32(p, {pts3->points.count, 3}, reinterpret_cast<const float*>(pts3->points.data));
            };
        if (ext == ".pts")
            return [pts3](const std::string& p) { write_point_file(p, pts3->points.data, pts3->points.count); };
        throw refuse(".npy or .pts");
    }
    if (auto* pts2 = dynamic_cast<Pts2D*>(&signal)) {
        if (ext == ".npy")
            return [pts2](const std::string& p) {
                write_npy_f32(p, {pts2->points.count, 2}, reinterpret_cast<const float*>(pts2->points.data));
            };
        throw refuse(".npy");
    }
    const bool is3d = dynamic_cast<Ftn3D*>(&signal) != nullptr;
    if (ext == ".ply") {
        // A band function is also a Ftn3D, so it is tested first; the other order would send it to
        // the plain isosurface writer.
        if (auto* band = dynamic_cast<Ftn3DLocal*>(&signal))
            return [band](const std::string& p) { write_band_isosurface_ply(p, *band); };
        if (auto* f3 = dynamic_cast<Ftn3D*>(&signal))
            return [f3](const std::string& p) { write_zero_isosurface_ply(p, *f3); };
        throw refuse(".npy or .vti");
    }
    if (ext == ".npy") {
        if (auto* band = dynamic_cast<Ftn3DLocal*>(&signal))
            return [band](const std::string& p) { export_signal(p, static_cast<const Ftn3D&>(*band)); };
        if (auto* f3 = dynamic_cast<Ftn3D*>(&signal)) return [f3](const std::string& p) { export_signal(p, *f3); };
        if (auto* f2 = dynamic_cast<Ftn2D*>(&signal)) return [f2](const std::string& p) { export_signal(p, *f2); };
        if (auto* f1 = dynamic_cast<Ftn1D*>(&signal)) return [f1](const std::string& p) { export_signal(p, *f1); };
        if (auto* v2 = dynamic_cast<Vf2D*>(&signal)) return [v2](const std::string& p) { export_signal(p, *v2); };
        if (auto* v3 = dynamic_cast<Vf3D*>(&signal)) return [v3](const std::string& p) { export_signal(p, *v3); };
    }
    if (ext == ".vti") {
        const bool vectors = dynamic_cast<Vf2D*>(&signal) || dynamic_cast<Vf3D*>(&signal);
        const bool known = vectors || is3d || dynamic_cast<Ftn2D*>(&signal) || dynamic_cast<Ftn1D*>(&signal);
        if (known) {
            std::vector<VtiSignal> arrays{{vectors ? std::string("velocity") : array_name(signal, "values"), &signal}};
            // A band function carries its tags (codes in the README) beside its values.
            if (dynamic_cast<Ftn3DLocal*>(&signal)) arrays.push_back({"tags", &signal, true});
            VtiOptions options = window_vti_options(signal);
            // Captured by value, since the locals are gone when the writer runs; the arrays still
            // point at the signal itself.
            return [arrays, options](const std::string& p) { export_vti(p, arrays, options); };
        }
    }
    // Reached by an unsupported extension and also by a signal type that none of the casts above
    // match.
    throw refuse(is3d ? ".npy, .vti or .ply (its zero isosurface)" : ".npy or .vti");
}

// Runs `work` under the wait cursor; its failure is shown with its reason.
template <class Work>
bool run_and_report(QWidget* parent, const QString& what, Work&& work) {
    QString why;
    try {
        // Declared inside the try, so unwinding destroys it before a handler runs and the message
        // comes up after it has ended.
        WaitCursor wait;
        work();
        return true;
    } catch (const Error& e) {
        // An Error is shown as it stands; the other exceptions know nothing of the file, so they
        // get its name in front. The bad_alloc handler must precede the one for its base,
        // std::exception.
        why = QString::fromUtf8(e.what());
    } catch (const std::bad_alloc&) {
        why = what + QStringLiteral(": not enough memory");
    } catch (const std::exception& e) {
        why = what + QStringLiteral(": ") + QString::fromUtf8(e.what());
    }
    show_message(parent, why);
    return false;
}

QString start_folder() { return QDir::currentPath(); }

void on_export(MainFrame* frame) {
    const int row = frame->current_selection();
    if (row < 0 || row >= frame->signal_count()) return;
    SignalData* s = frame->signal_at(row);
    const QStringList filters = export_filters(*s);
    // Preselects the first filter; the dialog writes the user's choice back here, and that choice
    // supplies a missing extension.
    QString filter = filters.first();
    QString path =
        QFileDialog::getSaveFileName(frame, QStringLiteral("Export"), start_folder(),
                                     filters.join(QStringLiteral(";;")), &filter, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    path = with_filter_extension(path, filter);
    run_and_report(frame, QFileInfo(path).fileName(), [&] { export_signal_file(*s, path); });
}

void on_save_picture(MainFrame* frame) {
    QString filter = kPng;
    QString path = QFileDialog::getSaveFileName(frame, QStringLiteral("Save picture"), start_folder(), kPng, &filter,
                                                QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    path = with_filter_extension(path, kPng);
    GLView* view = frame->view();
    const QString size = QStringLiteral("%1x%2").arg(view->width()).arg(view->height());
    bool ok = false;
    const QString typed =
        QInputDialog::getText(frame, QStringLiteral("Save picture"), QStringLiteral("Size in pixels (width x height):"),
                              QLineEdit::Normal, size, &ok);
    if (!ok) return;
    run_and_report(frame, QFileInfo(path).fileName(), [&] {
        int w = 0, h = 0;
        // Parsed inside the work, so an exception over the size is reported like a failed write,
        // before the picture is begun.
        parse_picture_size(typed.trimmed().toStdString(), w, h);
        save_view_picture(*frame, path, w, h);
    });
}

}  // namespace

// Must agree with what writer_for accepts. The test for Ftn3D also takes band functions, and the
// last line serves 1D and 2D functions and vector fields. The list is never empty, which on_export
// relies on when it calls first().
QStringList export_filters(const SignalData& s) {
    if (dynamic_cast<const Pts3D*>(&s)) return {kNpy, kPts};
    if (dynamic_cast<const Pts2D*>(&s)) return {kNpy};
    if (dynamic_cast<const Ftn3D*>(&s)) return {kNpy, kVti, kPly};
    return {kNpy, kVti};
}

void export_signal_file(SignalData& signal, const QString& path) {
    const std::string p = path.toStdString();
    OutputSet out;
    // writer_for runs before add is entered, so a refused format leaves nothing to publish.
    out.add(p, writer_for(signal, extension_of(path).toStdString(), p));
    out.publish();
}

void save_view_picture(MainFrame& frame, const QString& path, int width, int height) {
    const std::string p = path.toStdString();
    // Refused before the view or its context is touched. extension_of lowers the case, so "A.PNG"
    // passes.
    if (extension_of(path) != QLatin1String(".png")) throw FileError(p + ": pictures are written as .png");
    GLView* view = frame.view();
    const Scene& shown = view->scene();
    // A scene of its own with the view's signals and flags, so that framing it for the
    // picture leaves the view's pan and zoom alone.
    Scene scene;
    // Copies the pointers in the order shown; both scenes refer to the same signals.
    for (int i = 0; i < shown.ShownCount(); ++i) scene.AppendShown(shown.ShownAt(i));
    scene.m_b_equal_scale = shown.m_b_equal_scale;
    scene.m_b_fill_mode = shown.m_b_fill_mode;
    scene.m_b_ftn_show = shown.m_b_ftn_show;
    scene.m_b_lvl_show = shown.m_b_lvl_show;
    scene.m_b_lvl_zero = shown.m_b_lvl_zero;
    scene.m_b_grd_show = shown.m_b_grd_show;
    scene.m_b_level_zero_show = shown.m_b_level_zero_show;
    scene.m_b_section1_show = shown.m_b_section1_show;
    scene.m_b_section2_show = shown.m_b_section2_show;
    scene.m_b_grid_show = shown.m_b_grid_show;
    RenderOptions o;
    o.width = width;
    o.height = height;
    // The angles come from the view, not from its scene, and the legend flag travels in the
    // options.
    o.rot_x = view->rot_x();
    o.rot_y = view->rot_y();
    o.legend = shown.m_b_legend_show;
    // The offscreen context becomes current on this thread: the view's own is made
    // current again by Qt before its next paint.
    view->doneCurrent();
    OutputSet out;
    // Captures by reference: scene and o are declared before out and so outlive it.
    out.add(p, [&](const std::string& temp) { render_scene_png(scene, o, temp); });
    out.publish();
}

void add_export_actions(MainFrame* frame) {
    // Looks the menu up by the object name build_menu gives it, so that must have run; without the
    // menu nothing is added.
    QMenu* file = frame->menuBar()->findChild<QMenu*>(QStringLiteral("menu_File"));
    if (!file) return;
    QAction* exit = frame->action(ID_APP_EXIT);
    auto* exporter = new QAction(QStringLiteral("Export\u2026"), file);
    exporter->setObjectName(QStringLiteral("file_export"));
    auto* picture = new QAction(QStringLiteral("Save picture\u2026"), file);
    picture->setObjectName(QStringLiteral("file_save_picture"));
    // Each is inserted directly before Exit, so the order becomes Export, Save picture, Exit.
    file->insertAction(exit, exporter);
    file->insertAction(exit, picture);
    QObject::connect(exporter, &QAction::triggered, frame, [frame] { on_export(frame); });
    QObject::connect(picture, &QAction::triggered, frame, [frame] { on_save_picture(frame); });
    // Enabled while a line of the Signals list is selected.
    QListWidget* list = frame->control_panel()->signal_list();
    // Switches the action itself, while begin_step and end_step switch the whole menu, so the end
    // of a step leaves this state alone.
    auto follow = [frame, exporter] {
        const int row = frame->current_selection();
        exporter->setEnabled(row >= 0 && row < frame->signal_count());
    };
    // Sets the first state by hand, because currentRowChanged reports changes alone.
    follow();
    QObject::connect(list, &QListWidget::currentRowChanged, exporter, follow);
}

}  // namespace lumenfold
