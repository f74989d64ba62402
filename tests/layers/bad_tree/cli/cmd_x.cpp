#include "cli.h"
#include "render/png_writer.h"
#include "app/main_frame.h"
#include "view/glview.h"
