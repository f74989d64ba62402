// File > "Export…" and File > "Save picture…": results taken out of the window with the
// command-line tool's own writers. "Export…" (enabled while a line of the Signals list is
// selected) writes the selected signal by the extension chosen: .npy (the CLI's shapes,
// io/export.h), .vti (one file: a function's values under its name, a band function's
// tags beside them as "tags", a vector field as "velocity"; the program and its version
// as FieldData; zlib-compressed) or, for a 3D function, its zero isosurface
// as .ply exactly as the view draws it (scene/surface_export.h). Point sets are written as
// .npy (N, 2) or (N, 3), and a 3D one also as .pts. "Save picture…" renders what the view
// shows, with its flags and angles (pan and zoom as after a rebuild), in the offscreen
// renderer that draws the CLI's --png, at the view's size or a typed "WxH".
// Every file goes through one OutputSet (io/output_set.h): it appears whole or not at
// all, and a failure is shown with its reason.
#pragma once

#include <QString>

namespace lumenfold {

class MainFrame;
class SignalData;

// Adds the two actions to the frame's File menu, above "Exit" (object names
// "file_export" and "file_save_picture").
void add_export_actions(MainFrame* frame);

// The work behind the actions, without dialogs. Both throw lumenfold::Error (FileError,
// ValueError, ...) with a message for the user naming `path`; nothing is written then.
// The format follows the extension, in any case.
void export_signal_file(SignalData& signal, const QString& path);
void save_view_picture(MainFrame& frame, const QString& path, int width, int height);

// The file-dialog filters of the formats a signal can be written in, the first the
// usual one ("NumPy array (*.npy)", ...).
QStringList export_filters(const SignalData& signal);

}  // namespace lumenfold
