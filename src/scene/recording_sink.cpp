/*
 * Appends one event per begin, end, vertex, normal, colour or polygon-mode call, filling just the
 * members that kind uses. Lighting, width, point-size and depth-bias calls fall to the base
 * class's empty defaults and leave no event.
 */
#include "scene/recording_sink.h"

#include <cstring>

namespace lumenfold {

bool SinkEvent::operator==(const SinkEvent& o) const {
    // Members the kind does not use are compared too, so they must keep their defaults for equal
    // calls to match.
    return kind == o.kind && primitive == o.primitive && face == o.face && mode == o.mode &&
           std::memcmp(v, o.v, sizeof v) == 0 && std::memcmp(rgb, o.rgb, sizeof rgb) == 0;
}

void RecordingSink::begin(Primitive kind) {
    SinkEvent e{SinkEvent::Kind::begin};
    e.primitive = kind;
    events.push_back(e);
}
void RecordingSink::end() { events.push_back(SinkEvent{SinkEvent::Kind::end}); }
void RecordingSink::vertex(float x, float y, float z) {
    SinkEvent e{SinkEvent::Kind::vertex};
    e.v[0] = x, e.v[1] = y, e.v[2] = z;
    events.push_back(e);
}
void RecordingSink::normal(float x, float y, float z) {
    SinkEvent e{SinkEvent::Kind::normal};
    e.v[0] = x, e.v[1] = y, e.v[2] = z;
    events.push_back(e);
}
void RecordingSink::color(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    SinkEvent e{SinkEvent::Kind::color};
    e.rgb[0] = r, e.rgb[1] = g, e.rgb[2] = b;
    events.push_back(e);
}
// A surface opened by Scene::BeginSurface records two of these, front then back, ahead of its
// begin event.
void RecordingSink::polygon_mode(Face face, PolygonMode mode) {
    SinkEvent e{SinkEvent::Kind::polygon_mode};
    e.face = face;
    e.mode = mode;
    events.push_back(e);
}

}  // namespace lumenfold
