#include "io/vti.h"

#include "model/errors.h"

#include <cstdio>
#include <fstream>

namespace lumenfold {

namespace {
// Array names go into XML attributes: escape what would end or break one.
std::string xml_attribute(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) out += ' ';
                else out += c;
        }
    }
    return out;
}
}  // namespace

void write_vti_raw(const std::string& path, const VtiGrid& g, int components, const std::string& name,
                   const float* xfastest) {
    std::uint64_t bytes = static_cast<std::uint64_t>(g.nx) * g.ny * g.nz * components * 4;
    const std::string label = xml_attribute(name.substr(0, 100));  // at most 600 bytes
    char head[1024];
    std::snprintf(head, sizeof head,
                  "<?xml version=\"1.0\"?>\n"
                  "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
                  "  <ImageData WholeExtent=\"0 %d 0 %d 0 %d\" Origin=\"%.9g %.9g %.9g\" Spacing=\"%.9g %.9g %.9g\">\n"
                  "    <Piece Extent=\"0 %d 0 %d 0 %d\">\n"
                  "      <PointData %s=\"%s\">\n"
                  "        <DataArray type=\"Float32\" Name=\"%s\" NumberOfComponents=\"%d\" format=\"appended\" offset=\"0\"/>\n"
                  "      </PointData>\n"
                  "    </Piece>\n"
                  "  </ImageData>\n"
                  "  <AppendedData encoding=\"raw\">\n   _",
                  g.nx - 1, g.ny - 1, g.nz - 1, g.ox, g.oy, g.oz, g.sx, g.sy, g.sz, g.nx - 1, g.ny - 1, g.nz - 1,
                  components == 1 ? "Scalars" : "Vectors", label.c_str(), label.c_str(), components == 2 ? 3 : components);
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) throw FileError(path + ": cannot create the file");
    o << head;
    if (components == 2) {
        // VTK vectors have three components: pad 2D vectors with z = 0.
        std::uint64_t n = static_cast<std::uint64_t>(g.nx) * g.ny * g.nz;
        std::uint64_t b3 = n * 12;
        o.write(reinterpret_cast<const char*>(&b3), 8);
        for (std::uint64_t p = 0; p < n; ++p) {
            float v[3] = {xfastest[2 * p], xfastest[2 * p + 1], 0.f};
            o.write(reinterpret_cast<const char*>(v), 12);
        }
    } else {
        o.write(reinterpret_cast<const char*>(&bytes), 8);
        o.write(reinterpret_cast<const char*>(xfastest), static_cast<std::streamsize>(bytes));
    }
    o << "\n  </AppendedData>\n</VTKFile>\n";
    o.close();
    if (!o) throw FileError(path + ": cannot write the file");
}

}  // namespace lumenfold
