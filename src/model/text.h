// Text: the program's own small byte string. One owned, zero-terminated buffer that is
// never null; the length is always the position of the first zero byte. Carries signal
// names, type tags and expression tokens.
#pragma once

namespace lumenfold {

class Text {
public:
    Text();
    Text(const char* s);  // NOLINT(google-explicit-constructor): tags and names read naturally
    Text(const Text& other);
    Text& operator=(const Text& other);
    virtual ~Text();

    Text& assign(const Text& t);
    Text& assign(const char* s);
    Text& append(const Text& t);
    Text& append(const char* s);

    int length() const;
    char at(int pos) const { return buffer_[pos]; }
    // First occurrence of pattern at or after start, or -1 (also -1 when start > length).
    int find(const char* pattern, int start) const;
    // 0 when equal, -1 when this sorts first, +1 when it sorts last (bytes unsigned).
    int compare(const char* s) const;
    Text mid(int start, int count) const;
    Text right(int count) const;
    void trim_left();
    void trim_right();
    void reverse();

    const char* c_str() const { return buffer_; }
    char* data() { return buffer_; }

    bool operator==(const char* s) const { return compare(s) == 0; }
    bool operator==(const Text& t) const { return compare(t.buffer_) == 0; }

private:
    char* buffer_;
};

}  // namespace lumenfold
