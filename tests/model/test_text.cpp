/*
 * Checks Text, a string class whose contents end at the first NUL. Out-of-range positions give
 * shorter or empty substrings, find answers -1 when nothing matches, and compare answers exactly
 * -1, 0 or 1.
 */
#include "model/text.h"

#include <gtest/gtest.h>

using lumenfold::Text;

TEST(Text, SubstringsClampTheirArguments) {
    Text t("abcdef");
    struct Case {
        int start, count;
        const char* want;
    };
    // A start below 0 becomes 0 without shortening the count, so (-3, 2) gives "ab"; a start past
    // the end or a negative count gives nothing.
    const Case mids[] = {{2, 100, "cdef"}, {7, 1, ""}, {-3, 2, "ab"}, {0, 6, "abcdef"}, {1, -4, ""}, {6, 3, ""}};
    for (const Case& c : mids) EXPECT_STREQ(t.mid(c.start, c.count).c_str(), c.want) << c.start << "," << c.count;
    Text abc("abc");
    EXPECT_STREQ(abc.right(0).c_str(), "");
    EXPECT_STREQ(abc.right(10).c_str(), "abc");
    EXPECT_STREQ(abc.right(-1).c_str(), "");
    EXPECT_STREQ(abc.right(2).c_str(), "bc");
}

TEST(Text, FindCompareTrim) {
    Text t("abcab");
    EXPECT_EQ(t.find("b", 4), 4);
    EXPECT_EQ(t.find("b", 6), -1);
    EXPECT_EQ(t.find("z", 0), -1);
    EXPECT_EQ(t.find("ab", 1), 3);
    Text tag("Ftn2D");
    EXPECT_EQ(tag.compare("Ftn2D"), 0);
    EXPECT_EQ(tag.compare("Ftn3D"), -1);
    EXPECT_EQ(tag.compare("Ftn1D"), 1);
    EXPECT_EQ(tag.compare("Ftn2"), 1) << "the end of a string sorts first";
    EXPECT_EQ(Text("\xff").compare("a"), 1) << "bytes compare unsigned";
    EXPECT_EQ(Text().compare(""), 0);

    Text s("  x \t");
    s.trim_left();
    s.trim_right();
    EXPECT_STREQ(s.c_str(), "x");
    Text w(" \t\r\n ");
    w.trim_left();
    EXPECT_EQ(w.length(), 0);
}

TEST(Text, CopiesAreIndependentAndZeroShortens) {
    Text a("hello");
    Text b(a);
    b.append(" world");
    a.assign("bye");
    EXPECT_STREQ(a.c_str(), "bye");
    EXPECT_STREQ(b.c_str(), "hello world");
    // b holds 11 characters; a NUL written at index 5 cuts it to "hello", so the length has to
    // come from the bytes and not from a number stored earlier.
    b.data()[5] = '\0';
    EXPECT_EQ(b.length(), 5);
    Text r("abc");
    r.reverse();
    EXPECT_STREQ(r.c_str(), "cba");
}
