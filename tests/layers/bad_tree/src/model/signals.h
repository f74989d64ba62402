// The upward include that once hid Text in the formula layer.
#pragma once

#include "expr/text.h"
#include "model/mesh.h"
