// RecordingSink keeps every call of the primitive stream as an event, in order, so that
// tests (and tools) can compare streams exactly or walk them by primitive.
#pragma once

#include "scene/primitive_sink.h"

#include <cstdint>
#include <vector>

namespace lumenfold {

struct SinkEvent {
    enum class Kind : std::uint8_t { begin, end, vertex, normal, color, polygon_mode };
    Kind kind;
    Primitive primitive = Primitive::points;  // begin
    Face face = Face::front;                  // polygon_mode
    PolygonMode mode = PolygonMode::fill;     // polygon_mode
    float v[3] = {0, 0, 0};                   // vertex, normal
    std::uint8_t rgb[3] = {0, 0, 0};          // color

    // Exact comparison; floats by bit pattern, so -0 differs from 0 and NaN equals NaN.
    bool operator==(const SinkEvent& o) const;
};

class RecordingSink : public PrimitiveSink {
public:
    std::vector<SinkEvent> events;

    void begin(Primitive kind) override;
    void end() override;
    void vertex(float x, float y, float z) override;
    void normal(float x, float y, float z) override;
    void color(std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
    void polygon_mode(Face face, PolygonMode mode) override;
};

}  // namespace lumenfold
