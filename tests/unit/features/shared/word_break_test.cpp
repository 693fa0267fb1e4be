// Keeping Korean words whole: joiners between the clusters of runs that hold Hangul, nothing
// else touched.

#include "features/shared/word_break.h"

#include <gtest/gtest.h>

#include <ostream>

// Runs keepWords over texts with and without Hangul and compares the result with literals in which
// U+2060, the word joiner, is written out. That character is invisible, so PrintTo adds the code
// units in hex to make a missing or extra one show in a failure.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << "\" (";
    for (const QChar c : s)
        *os << std::hex << unsigned(c.unicode()) << ' ';
    *os << std::dec << ')';
}

using namespace zeltavo;

TEST(KeepWords, joinsOnlyRunsWithHangul) {
    struct Case {
        const char* what;
        const char16_t* text;
        const char16_t* expected;
    };
    // White space bounds a run, and a run with any Hangul is joined throughout, Latin letters and
    // punctuation included. In "네, 좋아요!" a joiner goes between 네 and the comma, but none beside
    // the space, so a line can still break there.
    const Case cases[] = {
        {"no Hangul", u"plain words, and 日本語 too", u"plain words, and 日本語 too"},
        {"empty", u"", u""},
        {"two Korean words and a Latin one", u"안녕 하세요 hello", u"안\u2060녕 하\u2060세\u2060요 hello"},
        {"a word mixing Hangul and Latin", u"ok카톡ok", u"o\u2060k\u2060카\u2060톡\u2060o\u2060k"},
        {"white space kept as it is", u"  가나\t다라\n", u"  가\u2060나\t다\u2060라\n"},
        {"one syllable", u"가 b", u"가 b"},
        {"punctuation inside the run", u"네, 좋아요!", u"네\u2060, 좋\u2060아\u2060요\u2060!"},
        {"conjoining jamo stay one cluster", u"\u1100\u1161\u11A8\u1102\u1161",
         u"\u1100\u1161\u11A8\u2060\u1102\u1161"},
        {"a cluster with a combining mark", u"e\u0301가", u"e\u0301\u2060가"},
        {"an emoji outside BMP", u"좋아\U0001F600", u"좋\u2060아\u2060\U0001F600"},
        {"an existing joiner is not doubled", u"가\u2060나다", u"가\u2060나\u2060다"},
        {"no-break space separates runs", u"가나\u00A0다라", u"가\u2060나\u00A0다\u2060라"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = QString::fromUtf16(c.text);
        const QString expected = QString::fromUtf16(c.expected);
        EXPECT_EQ(keepWords(text), expected);
        EXPECT_EQ(keepWords(expected), expected); // once is enough
    }
}
