#include <QString>
#include <GL/gl.h>
#include <vector>
