/*
 * Stores one text in a file behind a length prefix of 1, 3 or 7 bytes and reads it back. Writing
 * encodes the whole text in memory before sending it out; reading loads the whole file and then
 * decodes it, with the path serving as the name in error messages.
 */
#include "model/function_file.h"

#include "model/errors.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace lumenfold {

std::string encode_counted_string(const std::string& text) {
    std::string out;
    std::uint64_t n = text.size();
    // Appends the low bytes of v, least significant first: 300 is 0x012C, so its prefix is FF 2C
    // 01.
    auto put = [&](std::uint64_t v, int bytes) {
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    };
    if (n < 0xFF) {
        put(n, 1);
    } else if (n < 0xFFFE) {
        put(0xFF, 1);
        put(n, 2);
    } else {
        put(0xFF, 1);
        put(0xFFFF, 2);
        put(n, 4);
    }
    out += text;
    return out;
}

std::string decode_counted_string(const std::string& bytes, const std::string& what) {
    std::size_t pos = 0;
    auto get = [&](int count) -> std::uint32_t {
        // pos never passes the end of bytes, so this unsigned subtraction cannot wrap.
        if (bytes.size() - pos < static_cast<std::size_t>(count))
            throw FileError(what + ": the file ends before the expression does");
        std::uint32_t v = 0;
        for (int b = 0; b < count; ++b)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos++])) << (8 * b);
        return v;
    };
    std::uint32_t n = get(1);
    // 0xFF and then 0xFFFF are escapes to the next wider length, never lengths themselves.
    if (n == 0xFF) {
        n = get(2);
        if (n == 0xFFFF) n = get(4);
    }
    // Tested here because substr would quietly return a shorter text instead of failing.
    if (bytes.size() - pos < n) throw FileError(what + ": the file ends before the expression does");
    return bytes.substr(pos, n);
}

void write_function_file(const std::string& path, const std::string& text) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) throw FileError(path + ": cannot create the file");
    std::string bytes = encode_counted_string(text);
    o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a full disk may show up only now; the stream is
    // therefore tested after the close.
    o.close();
    if (!o) throw FileError(path + ": cannot write the file");
}

std::string read_function_file(const std::string& path) {
    // Only a regular file is read: a FIFO would block the open, a device never end.
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw FileError(path + (S_ISDIR(st.st_mode) ? ": is a folder, not a file" : ": is not a regular file"));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError(path + ": cannot open the file");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FileError(path + ": cannot read the file");
    return decode_counted_string(bytes, path);
}

}  // namespace lumenfold
