// OffscreenGL: a desktop OpenGL compatibility context with no display at all (Mesa's EGL
// on the surfaceless platform) rendering into a framebuffer object of a fixed size, with
// 8-bit RGBA colour and a 24-bit depth buffer. Runs on headless machines and in CI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumenfold {

class OffscreenGL {
public:
    // Makes the context current with the framebuffer bound and the viewport set.
    // Throws FileError with the failing step when no such context can be made.
    OffscreenGL(int width, int height);
    ~OffscreenGL();
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // The finished frame as RGB bytes, top row first.
    std::vector<std::uint8_t> read_rgb() const;
    // "4.5 (Compatibility Profile) Mesa ..."
    std::string version() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_, height_;
};

}  // namespace lumenfold
