// Writing signals to files other tools read: .npy (shape (nx), (nx, ny) or (nx, ny, nz),
// element [i][j][k] is node (i, j, k); vector fields add a last axis of 2 or 3) or .vti
// (origin and spacing from the mesh). The format follows the path's extension; anything
// else is a FileError naming the path.
#pragma once

#include "io/vti.h"
#include "model/signals.h"
#include "model/work_context.h"

#include <string>
#include <vector>

namespace lumenfold {

// `name` is the array's name in a .vti file.
void export_signal(const std::string& path, const Ftn1D& f, const std::string& name = "values");
void export_signal(const std::string& path, const Ftn2D& f, const std::string& name = "values");
void export_signal(const std::string& path, const Ftn3D& f, const std::string& name = "values");
void export_signal(const std::string& path, const Vf2D& f);
void export_signal(const std::string& path, const Vf3D& f);
// The .npy of a padded 3D array (the values of export_signal above): through a mapping of
// the file where write_npy_mapped can make one and `may_map`, else streamed in blocks of
// whole x-slabs of about `block_bytes` (0: the default, about a last-level cache; at least
// one slab); every way gives the same bytes, on any number of threads of `ctx`.
void write_npy3d(const std::string& path, const PaddedArray3D& values, bool may_map = true,
                 std::size_t block_bytes = 0, const WorkContext& ctx = default_context());
// Tags of a band function, as a uint8 .npy of shape (nx, ny, nz).
void export_tags(const std::string& path, const Ftn3DLocal& f);

// True when the path ends in .npy or .vti (in any case).
bool is_export_path(const std::string& path);
bool is_vti_path(const std::string& path);

// Every array of a run in one .vti file: each signal under its name; with `tags` set, the
// tags of a band function (Ftn3DLocal) as UInt8. Functions are scalars, vector fields
// 3-component vectors (2D ones with z = 0). All signals must share the first one's node
// counts (FileError otherwise); its mesh gives the origin and spacing. `options` as
// write_vti_arrays takes them (the command line's by default).
struct VtiSignal {
    std::string name;
    const SignalData* signal = nullptr;
    bool tags = false;
};
void export_vti(const std::string& path, const std::vector<VtiSignal>& arrays,
                const VtiOptions& options = vti_defaults());

}  // namespace lumenfold
