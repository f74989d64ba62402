#include "io/ply.h"
#include "levelset3d/fast_tagger3d.h"
#include <QtCore/QString>
