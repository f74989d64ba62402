/*
 * Builds a windowless OpenGL 2.1 compatibility context and reads finished frames back as RGB
 * bytes. The constructor checks the size, then the memory, then opens the shared display, makes a
 * context current and attaches a colour and a depth renderbuffer to a framebuffer object. Callers
 * then draw with plain GL calls, which reach that framebuffer because the context stays current on
 * the thread, and read_rgb collects the result. Each step that fails throws with its name, and the
 * handles made so far are released by the Impl destructor.
 */
#include "render/offscreen_gl.h"

#include "model/errors.h"
#include "model/mesh_guard.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#define EGL_EGLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

namespace lumenfold {

// Holds the handles and entry points of one context. The handles start out null or zero, so the
// destructor can tell how far construction got. The display is shared by the process and is not
// released here.
struct OffscreenGL::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint fbo = 0, color = 0, depth = 0;
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = nullptr;
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;

    // Also runs when the OffscreenGL constructor throws, since impl_ is already a complete member
    // by then. Without a context no GL object can exist, so nothing is done.
    ~Impl() {
        if (context != EGL_NO_CONTEXT) {
            // GL deletes act on the current context, so the buffers go first, while this one is
            // still current. The framebuffer goes before the renderbuffers attached to it.
            if (fbo && delete_framebuffers) delete_framebuffers(1, &fbo);
            if (delete_renderbuffers) {
                if (color) delete_renderbuffers(1, &color);
                if (depth) delete_renderbuffers(1, &depth);
            }
            // A context that is still current is only marked for deletion by eglDestroyContext;
            // releasing it first lets it go at once.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
    }
};

namespace {
// Declared ahead of their definitions because process_display uses proc, and the constructor's
// steps share fail.
[[noreturn]] void fail(const std::string& step);
template <class F>
F proc(const char* name);

// One initialised display for the life of the process: terminating it would unload the
// driver, and every later picture would pay for loading it again.
EGLDisplay process_display() {
    // The static's initialiser runs once, even with several threads calling. A failure is kept as
    // well: EGL_NO_DISPLAY is then returned for the rest of the process, without another attempt.
    static EGLDisplay display = [] {
        // This is an extension entry point, so it is looked up at run time; null means this EGL
        // does not offer it, which counts as having no display.
        auto get_platform_display = proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
        if (!get_platform_display) return EGL_NO_DISPLAY;
        EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
        return d;
    }();
    return display;
}

// Returns null for a code not listed, in which case fail prints the number alone.
const char* egl_error_name(EGLint e) {
    switch (e) {
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC: out of memory";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
        default: return nullptr;
    }
}

[[noreturn]] void fail(const std::string& step) {
    std::string why;
    // eglGetError reports the latest EGL call of this thread and resets the state, so it has to be
    // read before any other EGL call. It can be EGL_SUCCESS, for instance when a looked-up
    // function was merely absent; the message then carries no code.
    const EGLint e = eglGetError();
    if (e != EGL_SUCCESS) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(e));
        const char* name = egl_error_name(e);
        // For EGL_BAD_ALLOC this gives " (EGL error 0x3003 EGL_BAD_ALLOC: out of memory)".
        why = std::string(" (EGL error ") + code + (name ? std::string(" ") + name : std::string()) + ")";
    }
    throw ResourceError("offscreen OpenGL: " + step + " failed" + why +
                        "; the picture needs Mesa's EGL with the surfaceless platform");
}

// A failure inside Mesa after the context exists: named as Mesa's, with the picture's size.
[[noreturn]] void mesa_failed(const std::string& what, int width, int height, GLenum error) {
    // The error is either a glGetError code or a framebuffer status. Only GL_OUT_OF_MEMORY gets
    // wording of its own; the others are shown as hexadecimal, such as 0x0500 for GL_INVALID_ENUM.
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (error == GL_OUT_OF_MEMORY)
        throw ResourceError("Mesa ran out of memory " + what + " of the " + size + " picture");
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(error));
    throw ResourceError("Mesa failed " + what + " of the " + size + " picture (GL status " + code + ")");
}

// What a picture of this size costs in memory, checked before the driver is asked for
// anything: Mesa's software renderer keeps the colour and the depth buffer (4 bytes a
// pixel each), the read-back holds an RGBA and an RGB copy, and the PNG encoder later the
// RGB copy, its filtered rows and the deflated stream; 16 bytes a pixel cover the larger
// of the two moments. The driver itself (its code and its threads) takes about 256 MiB.
void check_picture_memory(int width, int height) {
    // Widened to 64 bits before multiplying: at 16384 x 16384 there are 2^28 pixels, and their 16
    // bytes each make 2^32, one more than 32 bits can hold.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // For 800 x 800 this is 640000 * 16 = 10240000 bytes plus 268435456 for the driver, 278675456
    // in all or about 265 MiB.
    const std::uint64_t need = pixels * 16 + (std::uint64_t{256} << 20);
    const std::string picture = "the " + std::to_string(width) + " x " + std::to_string(height) + " picture";
    check_memory(need, picture + " (" + std::to_string(pixels * 16 >> 20) +
                           " MiB at 16 bytes a pixel, and 256 MiB for Mesa's driver)");
    // Under an address-space limit (ulimit -v) the driver's rendering threads also reserve
    // their stacks and heaps, about 72 MiB each (one per processor unless LP_NUM_THREADS
    // says otherwise); without that room Mesa crashes instead of failing.
    rlimit rl{};
    // With no limit on address space, or none that can be read, the check above is enough.
    if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return;
    // hardware_concurrency may return 0 when the count is unknown; nothing is then added for
    // threads. A non-empty LP_NUM_THREADS replaces the count.
    unsigned threads = std::thread::hardware_concurrency();
    if (const char* lp = std::getenv("LP_NUM_THREADS"); lp && *lp) threads = static_cast<unsigned>(std::atoi(lp));
    // With 8 threads the 800 x 800 picture needs 576 MiB more, about 841 MiB of address space.
    const std::uint64_t reserve = need + std::uint64_t{threads} * (std::uint64_t{72} << 20);
    // The first field of statm is the size of the whole address space in pages, which is what
    // RLIMIT_AS restricts. If it cannot be read, mapped stays 0 and the full limit counts as free.
    std::uint64_t mapped = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long long pages = 0;
        if (std::fscanf(f, "%llu", &pages) == 1) mapped = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    // Clamped at 0, because the unsigned difference would wrap to a huge value if more were mapped
    // than the limit allows, as can happen when the limit is lowered later.
    const std::uint64_t limit = rl.rlim_cur, left = limit > mapped ? limit - mapped : 0;
    if (reserve > left)
        throw MeshError(picture + " needs " + std::to_string(reserve >> 20) + " MiB of address space (with " +
                        std::to_string(threads) +
                        " rendering threads of Mesa's driver), but the address-space limit (ulimit -v) leaves " +
                        std::to_string(left >> 20) + " MiB");
}
// Looks up an entry point by name and casts it to F, which must be the exact function type
// belonging to that name, as nothing checks the match. The result is null when EGL does not know
// the name.
template <class F>
F proc(const char* name) {
    return reinterpret_cast<F>(eglGetProcAddress(name));
}
}  // namespace

// On return the context is current on the calling thread, so drawing and read_rgb belong on that
// same thread. If any step throws, impl_ is destroyed and takes the partly built context with it.
OffscreenGL::OffscreenGL(int width, int height) : impl_(std::make_unique<Impl>()), width_(width), height_(height) {
    // Comes first because check_picture_memory casts the sizes to unsigned, where a negative one
    // would turn into an enormous number.
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        throw ValueError("the picture size must lie between 1 x 1 and 16384 x 16384 pixels");
    check_picture_memory(width, height);
    Impl& g = *impl_;
    g.display = process_display();
    if (g.display == EGL_NO_DISPLAY) fail("opening the surfaceless display");
    // The bound API is per-thread state and starts as OpenGL ES; eglCreateContext makes its
    // context for whichever API is bound.
    if (!eglBindAPI(EGL_OPENGL_API)) fail("eglBindAPI(EGL_OPENGL_API)");
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_DEPTH_SIZE,
                                     24,
                                     EGL_NONE};
    // Stays null if neither attempt finds a config; the context is then requested without one,
    // through EGL_NO_CONFIG_KHR.
    EGLConfig config = nullptr;
    EGLint n = 0;
    // Surfaceless contexts need no surface type; fall back to any OpenGL config.
    if (!eglChooseConfig(g.display, config_attribs, &config, 1, &n) || n < 1) {
        // Colour and depth come from the renderbuffers made below, so a config lacking those sizes
        // still serves.
        const EGLint any_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        if (!eglChooseConfig(g.display, any_attribs, &config, 1, &n) || n < 1) config = nullptr;
    }
    // The compatibility profile keeps display lists and the fixed-function calls, which a core
    // profile would refuse.
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                      2,
                                      EGL_CONTEXT_MINOR_VERSION,
                                      1,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                      EGL_NONE};
    g.context = eglCreateContext(g.display, config ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attribs);
    if (g.context == EGL_NO_CONTEXT) fail("eglCreateContext");
    // No surface is bound, so there is no default framebuffer to draw into until the framebuffer
    // object is in place.
    if (!eglMakeCurrent(g.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g.context)) fail("eglMakeCurrent");

    // Framebuffer objects are not part of core OpenGL 2.1, so their functions are fetched at run
    // time, and all nine must be found before the first is called.
    g.gen_framebuffers = proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    g.bind_framebuffer = proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    g.delete_framebuffers = proc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
    g.gen_renderbuffers = proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
    g.bind_renderbuffer = proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
    g.delete_renderbuffers = proc<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers");
    g.renderbuffer_storage = proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
    g.framebuffer_renderbuffer = proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
    g.check_framebuffer_status = proc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
    if (!g.gen_framebuffers || !g.bind_framebuffer || !g.delete_framebuffers || !g.gen_renderbuffers ||
        !g.bind_renderbuffer || !g.delete_renderbuffers || !g.renderbuffer_storage || !g.framebuffer_renderbuffer ||
        !g.check_framebuffer_status)
        fail("framebuffer objects");

    // GL errors stay queued until read. Emptying the queue here makes the next check report the
    // colour buffer's allocation and nothing older.
    while (glGetError() != GL_NO_ERROR) {}
    g.gen_renderbuffers(1, &g.color);
    g.bind_renderbuffer(GL_RENDERBUFFER, g.color);
    g.renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    // Checked after each allocation, so the message can tell which of the two buffers did not fit.
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) mesa_failed("allocating the colour buffer", width, height, e);
    g.gen_renderbuffers(1, &g.depth);
    g.bind_renderbuffer(GL_RENDERBUFFER, g.depth);
    g.renderbuffer_storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) mesa_failed("allocating the depth buffer", width, height, e);
    g.gen_framebuffers(1, &g.fbo);
    g.bind_framebuffer(GL_FRAMEBUFFER, g.fbo);
    g.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g.color);
    g.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, g.depth);
    if (const GLenum status = g.check_framebuffer_status(GL_FRAMEBUFFER); status != GL_FRAMEBUFFER_COMPLETE) {
        // An incomplete framebuffer need not raise a GL error. The error is preferred when there
        // is one, since it can reveal a lack of memory; otherwise the status itself is reported.
        const GLenum e = glGetError();
        mesa_failed("setting up the framebuffer", width, height, e != GL_NO_ERROR ? e : status);
    }
    // A context first made current without a surface starts with an empty viewport, so the size
    // has to be set here.
    glViewport(0, 0, width, height);
}

OffscreenGL::~OffscreenGL() = default;

// Reads the framebuffer bound at the time, so the context must be current with its framebuffer
// still bound. The alpha byte is dropped, and both copies are alive during the conversion, 7 bytes
// a pixel together.
std::vector<std::uint8_t> OffscreenGL::read_rgb() const {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width_) * height_ * 4);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Mesa out of memory anywhere in drawing or reading back leaves a picture that is not
    // the scene.
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;)
        if (e == GL_OUT_OF_MEMORY) mesa_failed("drawing or reading back", width_, height_, e);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width_) * height_ * 3);
    // GL rows run bottom to top; pictures run top to bottom.
    for (int y = 0; y < height_; ++y) {
        // In a picture 800 rows high, output row 0 is copied from GL row 799 and output row 799
        // from GL row 0. The cast to size_t keeps the offset out of int arithmetic.
        const std::uint8_t* src = rgba.data() + static_cast<std::size_t>(height_ - 1 - y) * width_ * 4;
        std::uint8_t* dst = rgb.data() + static_cast<std::size_t>(y) * width_ * 3;
        for (int x = 0; x < width_; ++x) {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
    }
    return rgb;
}

std::string OffscreenGL::version() const {
    // glGetString returns null on an error; the result is then an empty string.
    const GLubyte* v = glGetString(GL_VERSION);
    return v ? reinterpret_cast<const char*>(v) : std::string();
}

}  // namespace lumenfold
