#include "expr/expression.h"
#include "model/signals.h"
#include "../scene/scene.h"
#include "missing.h"
