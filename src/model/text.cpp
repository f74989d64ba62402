/*
 * Implements a string that owns one heap buffer ending in a zero byte. Assign and append build the
 * new buffer before they delete the old one, so an argument pointing into the current text can
 * still be read while it is copied. A null C string counts as empty. The trims are built from the
 * other operations: trim_left keeps a right part, trim_right reverses, trims and reverses back.
 */
#include "model/text.h"

#include <cctype>
#include <cstring>

namespace lumenfold {

namespace {
char* dup_bytes(const char* s, size_t n) {
    char* b = new char[n + 1];
    std::memcpy(b, s, n);
    b[n] = '\0';
    return b;
}
}  // namespace

Text::Text() : buffer_(dup_bytes("", 0)) {}
Text::Text(const char* s) : buffer_(dup_bytes(s ? s : "", s ? std::strlen(s) : 0)) {}
Text::Text(const Text& other) : buffer_(dup_bytes(other.buffer_, std::strlen(other.buffer_))) {}
Text& Text::operator=(const Text& other) {
    if (this != &other) assign(other);
    return *this;
}
Text::~Text() { delete[] buffer_; }

Text& Text::assign(const Text& t) { return assign(t.buffer_); }
Text& Text::assign(const char* s) {
    if (!s) s = "";
    if (s == buffer_) return *this;
    char* fresh = dup_bytes(s, std::strlen(s));
    delete[] buffer_;
    buffer_ = fresh;
    return *this;
}
Text& Text::append(const Text& t) { return append(t.buffer_); }
Text& Text::append(const char* s) {
    if (!s) s = "";
    size_t a = std::strlen(buffer_), b = std::strlen(s);
    // Both parts are copied before the old buffer goes, so appending a text to itself works: "ab"
    // becomes "abab".
    char* fresh = new char[a + b + 1];
    std::memcpy(fresh, buffer_, a);
    std::memcpy(fresh + a, s, b);
    fresh[a + b] = '\0';
    delete[] buffer_;
    buffer_ = fresh;
    return *this;
}

int Text::length() const { return static_cast<int>(std::strlen(buffer_)); }

// An empty or null pattern matches at start itself, even when start equals the length.
int Text::find(const char* pattern, int start) const {
    if (start < 0) start = 0;
    if (start > length()) return -1;
    const char* hit = std::strstr(buffer_ + start, pattern ? pattern : "");
    return hit ? static_cast<int>(hit - buffer_) : -1;
}

int Text::compare(const char* s) const {
    if (!s) s = "";
    int r = std::strcmp(buffer_, s);  // strcmp compares as unsigned char
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// A negative start becomes 0 without shortening count: on "hello", mid(-2, 3) gives "hel", and
// mid(3, 10) is cut to "lo".
Text Text::mid(int start, int count) const {
    int len = length();
    if (start < 0) start = 0;
    if (count < 0) count = 0;
    if (start > len) count = 0;
    else if (count > len - start) count = len - start;  // no overflow for huge counts
    if (start == 0 && count == len) return *this;
    Text out;
    if (count > 0) {
        delete[] out.buffer_;
        out.buffer_ = dup_bytes(buffer_ + start, static_cast<size_t>(count));
    }
    return out;
}

Text Text::right(int count) const {
    int len = length();
    if (count < 0) count = 0;
    if (count < len) return mid(len - count, count);
    return *this;
}

void Text::trim_left() {
    // isspace is undefined for negative values other than EOF, hence the cast to unsigned char for
    // bytes above 127.
    int len = length(), i = 0;
    while (i < len && std::isspace(static_cast<unsigned char>(buffer_[i]))) ++i;
    Text rest = right(len - i);
    assign(rest);
}

// " ab " turns into " ba ", then "ba ", then " ab", so leading blanks survive.
void Text::trim_right() {
    reverse();
    trim_left();
    reverse();
}

void Text::reverse() {
    int len = length();
    for (int a = 0, b = len - 1; a < b; ++a, --b) {
        char t = buffer_[a];
        buffer_[a] = buffer_[b];
        buffer_[b] = t;
    }
}

}  // namespace lumenfold
