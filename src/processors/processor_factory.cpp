// The processors the control panel offers, by their combo-box names.
#include "app/control_panel.h"
#include "processors/function_w.h"
#include "processors/interpolation_w.h"
#include "processors/interpolation3d_w.h"

namespace lumenfold {

QWidget* create_processor_panel(const QString& name, MainFrame* frame, QWidget* host) {
    if (name == QLatin1String("FunctionW")) return new FunctionW(frame, host);
    if (name == QLatin1String("InterpolationW")) return new InterpolationW(frame, host);
    if (name == QLatin1String("Interpolation3DW")) return new Interpolation3DW(frame, host);
    return nullptr;
}

}  // namespace lumenfold
