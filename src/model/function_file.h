// Function files (.fun): one expression text in the archive's counted-string layout:
// a length below 255 as one byte; otherwise 0xFF then a little-endian 16-bit length
// (below 0xFFFE); otherwise 0xFF, 0xFFFF, then a 32-bit length; then the bytes, no
// terminator. Line breaks inside the text are whatever bytes the text holds (CR LF as typed).
#pragma once

#include <string>

namespace lumenfold {

// Throws FileError when the file cannot be created or written.
void write_function_file(const std::string& path, const std::string& text);
// Throws FileError when the file is missing, unreadable or ends before the string does.
// Bytes after the string are ignored.
std::string read_function_file(const std::string& path);

// The counted-string encoding itself, for tests and the fuzzer.
std::string encode_counted_string(const std::string& text);
// Decodes from the front of `bytes`; throws FileError naming `what` when it is truncated.
std::string decode_counted_string(const std::string& bytes, const std::string& what);

}  // namespace lumenfold
