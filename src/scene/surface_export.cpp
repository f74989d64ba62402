#include "scene/surface_export.h"

#include "model/errors.h"

namespace lumenfold {

void write_zero_isosurface_ply(const std::string& path, Ftn3D&) {
    throw FileError(path + ": isosurface export is not available yet");
}
void write_band_isosurface_ply(const std::string& path, Ftn3DLocal&) {
    throw FileError(path + ": isosurface export is not available yet");
}

}  // namespace lumenfold
