#include "levelset2d/point_sets.h"
#include "scene/marching_cubes.h"
#include "levelset3d/fast_tagger3d.h"
#include "model/mesh.h"
