// The media store's pure functions: which media paths it caches and where, the size text, the
// file names it makes safe, and the extensions that may be handed to another application.

#include "data/media_store.h"
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>

// GoogleTest finds this printer by argument-dependent lookup, so it stands in the global namespace
// beside QString. Inside the unnamed namespace below it would not be found, and a failed
// comparison would not show the quoted text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace zeltavo;

namespace {

// Both ids have 36 characters and contain lower-case hex letters. The cases below build their near
// misses from them: toUpper() really changes them, and left(35) is one character short.
const QString kRoom = QStringLiteral("0b5f2c1e-7a3d-4e8f-9c21-6d4a8b7e1f30");
const QString kFile = QStringLiteral("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");

// Reads up to the first zero code unit, so it cannot carry an embedded NUL. The NUL case below
// therefore calls fromUtf16 with an explicit length of 3.
QString str(const char16_t* s) {
    return QString::fromUtf16(s);
}

// Joins the parts without checking them, so that a malformed id or extension reaches the code
// under test as it was written.
QString uploads(const QString& room, const QString& file) {
    return QStringLiteral("/uploads/") + room + u'/' + file;
}

TEST(MediaPaths, OnlyTheServersUploadFormIsStorableAndMapsToRoomAndFile) {
    // Has the right length and allowed characters but no hex digit. Its case pins down that an id
    // is judged by length and character set, not by where its hyphens stand.
    const QString hyphens(36, u'-');
    const struct Case {
        const char* name;
        QString path;
        std::optional<QString> relative; // none: not storable
    } cases[] = {
        {"jpeg", uploads(kRoom, kFile + ".jpeg"), kRoom + u'/' + kFile + ".jpeg"},
        {"two-letter extension", uploads(kRoom, kFile + ".gz"), kRoom + u'/' + kFile + ".gz"},
        {"five characters with digits", uploads(kRoom, kFile + ".mp4a2"), kRoom + u'/' + kFile + ".mp4a2"},
        {"ids of hyphens only", uploads(hyphens, hyphens + ".png"), hyphens + u'/' + hyphens + ".png"},
        {"upper-case extension", uploads(kRoom, kFile + ".JPEG"), std::nullopt},
        {"one-character extension", uploads(kRoom, kFile + ".j"), std::nullopt},
        {"six-character extension", uploads(kRoom, kFile + ".jpegxl"), std::nullopt},
        {"no extension", uploads(kRoom, kFile), std::nullopt},
        {"two extensions", uploads(kRoom, kFile + ".tar.gz"), std::nullopt},
        {"upper-case hex digit in the room id", uploads(kRoom.toUpper(), kFile + ".jpg"), std::nullopt},
        {"upper-case hex digit in the file id", uploads(kRoom, kFile.toUpper() + ".jpg"), std::nullopt},
        {"trailing line feed", uploads(kRoom, kFile + ".jpg\n"), std::nullopt},
        {"leading blank", u' ' + uploads(kRoom, kFile + ".jpg"), std::nullopt},
        {"query", uploads(kRoom, kFile + ".jpg?x=1"), std::nullopt},
        {"trailing slash", uploads(kRoom, kFile + ".jpg/"), std::nullopt},
        {"35-character room id", uploads(kRoom.left(35), kFile + ".jpg"), std::nullopt},
        {"37-character file id", uploads(kRoom, kFile + "0.jpg"), std::nullopt},
        {"a parent step", uploads(kRoom, "../" + kFile + ".jpg"), std::nullopt},
        {"extra segment", uploads(kRoom, kRoom + u'/' + kFile + ".jpg"), std::nullopt},
        {"absolute URL", "https://example.org" + uploads(kRoom, kFile + ".jpg"), std::nullopt},
        {"versioned API prefix", "/v1" + uploads(kRoom, kFile + ".jpg"), std::nullopt},
        {"non-hex letter in an id", uploads(kRoom.left(35) + u'g', kFile + ".jpg"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Both functions are asked about the same path, so they cannot drift apart: a path is
        // storable exactly when it has a relative path, which is the upload path without its
        // "/uploads/" prefix.
        EXPECT_EQ(MediaStore::isStorable(c.path), c.relative.has_value()) << c.name;
        EXPECT_EQ(MediaStore::relativePathFor(c.path), c.relative) << c.name;
    }
}

// The unit is chosen from the byte count before rounding, so 1048575 is still counted in KB and
// rounds up to 1024KB instead of becoming 1.0MB. KB has no decimals, MB and GB have one: 1535 /
// 1024 is 1.499 and gives 1KB, 1536 / 1024 is 1.5 and gives 2KB. GB is the largest unit, so larger
// sizes just grow in digits, and negative counts stay in bytes down to the smallest qint64.
TEST(FormatBytes, PowersOf1024WithHalvesRoundedUp) {
    const struct Case {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {1, "1B"},
        {1023, "1023B"},
        {-5, "-5B"},
        {std::numeric_limits<qint64>::min(), "-9223372036854775808B"},
        {1024, "1KB"},
        {1535, "1KB"},
        {1536, "2KB"},
        {2560, "3KB"}, // 2.5: half up, not to even
        {1048575, "1024KB"},
        {1048576, "1.0MB"},
        {1101004, "1.0MB"}, // just under 1.05
        {1101005, "1.1MB"}, // just over
        {1310720, "1.3MB"}, // 1.25: half up
        {1572864, "1.5MB"},
        {1073741823, "1024.0MB"},
        {1073741824, "1.0GB"},
        {1342177280, "1.3GB"}, // 1.25
        {1099511627776, "1024.0GB"},
        {std::numeric_limits<qint64>::max(), "8589934592.0GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatBytes(c.bytes), QLatin1String(c.text)) << c.bytes;
}

// The order of the steps matters. Unwanted characters become blanks, then the part from the last
// dot is cut, then the rest is trimmed: " name . " becomes " name ", then "name", then "name.pdf".
// When nothing but dots and blanks is left, "file" stands in. The given extension comes last and
// is not cleaned, so the override case ends in ".png" whatever the name claimed to be.
TEST(SanitizeFileName, CleansCutsAndBoundsTheNameThenAppendsTheExtension) {
    // Each syllable is one code unit but three UTF-8 bytes, so this name passes the limit of 80
    // clusters and still breaks the byte limit. With ".png", 66 syllables would take 202 bytes and
    // 65 take 199.
    const QString hangul100 = QString(100, QChar(0xAC00));
    // Seventy of these stay below 80 clusters but take 210 bytes, so the byte limit alone shortens
    // them: 67 clusters are 201 bytes, 66 are 198.
    const QString accented = str(u"e\u0301"); // one grapheme cluster, two code units, three bytes
    const struct Case {
        const char* name;
        QString in;
        QString ext;
        QString out;
    } cases[] = {
        {"separators", "a/b:c", ".pdf", "a b c.pdf"},
        {"backslash", "x\\y", "", "x y"},
        {"own extension cut", "report.final", ".pdf", "report.pdf"},
        {"only the last extension cut", "archive.tar.gz", ".gz", "archive.tar.gz"},
        {"leading dot only", ".hidden", ".txt", "file.txt"},
        {"trimmed after the cut", " name . ", ".pdf", "name.pdf"},
        {"trimmed", "  name  ", "", "name"},
        {"empty", "", "", "file"},
        {"empty with extension", "", ".png", "file.png"},
        {"only a separator", ":", ".txt", "file.txt"},
        {"dots only", "...", "", "file"},
        {"two dots", "..", "", "file"},
        {"a dot and blanks", " . . ", ".txt", "file.txt"},
        {"right-to-left override cannot disguise the extension", str(u"invoice\u202Egpj.exe"), ".png",
         "invoice gpj.png"},
        {"tab", "tab\there", ".txt", "tab here.txt"},
        {"NUL", QString::fromUtf16(u"a\0b", 3), "", "a b"},
        {"zero-width space", str(u"a\u200Bb"), "", "a b"},
        {"soft hyphen", str(u"a\u00ADb"), "", "a b"},
        {"C1 control", str(u"a\u0085b"), "", "a b"},
        {"byte order mark", str(u"\uFEFFname"), "", "name"},
        {"Hangul fillers only", QString(5, QChar(0x3164)), ".jpg", "file.jpg"},
        {"fillers and blanks", str(u"\u115F \u2800\uFFA0"), ".txt", "file.txt"},
        {"accents kept", str(u"café"), ".txt", str(u"café.txt")},
        {"81 clusters cut to 80", QString(81, u'a'), "", QString(80, u'a')},
        {"cluster cut then trimmed", QString(79, u'a') + " b", "", QString(79, u'a')},
        // 80 clusters of 3 bytes are 240 bytes; whole syllables go until 65 x 3 + 4 = 199 bytes.
        {"100 Hangul syllables", hangul100, ".png", QString(65, QChar(0xAC00)) + ".png"},
        // A byte cut by code units would keep a lone "e" (199 bytes); clusters go whole.
        {"byte limit drops whole clusters", accented.repeated(70), "", accented.repeated(66)},
        {"an extension longer than the limit leaves only the fallback", "abc", u'.' + QString(200, u'x'),
         "file." + QString(200, u'x')},
        {"extension appended unchanged", "name", ".PDF", "name.PDF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitizeFileName(c.in, c.ext), c.out) << c.name;
}

// The name loses its own extension even when there is no path to supply another, so "Report.docx"
// becomes "Report". The path's extension starts at its last dot, provided that dot is not the
// first character, and the path need not be storable: "a.b" gives ".b", while ".hidden" gives
// none.
TEST(FileDisplayNameFor, TheSanitisedNameWithTheMediaPathsExtension) {
    const QString path = uploads(kRoom, kFile + ".png");
    const struct Case {
        const char* name;
        std::optional<QString> fileName;
        std::optional<QString> path;
        QString out;
    } cases[] = {
        {"no name, storable path", std::nullopt, path, "file.png"},
        {"name, no path", QStringLiteral("Report.docx"), std::nullopt, "Report"},
        {"neither", std::nullopt, std::nullopt, "file"},
        {"the path's extension replaces the name's", QStringLiteral("Report.final.pdf"),
         uploads(kRoom, kFile + ".pdf"), "Report.final.pdf"},
        {"no name, zip", std::nullopt, uploads(kRoom, kFile + ".zip"), "file.zip"},
        {"path whose only dot is first", QStringLiteral("x"), QStringLiteral(".hidden"), "x"},
        {"path without a dot", QStringLiteral("x"), QStringLiteral("noext"), "x"},
        {"dot at position 1", QStringLiteral("x"), QStringLiteral("a.b"), "x.b"},
        {"name cleaned", QStringLiteral("a/b"), path, "a b.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileDisplayNameFor(c.fileName, c.path), c.out) << c.name;
}

// One leading dot is dropped and case is ignored, so ".JPG" is looked up as "jpg". Nothing else is
// tidied: "..pdf" keeps a dot, "pdf " keeps its blank, and neither is accepted. Unlike the path
// test above, which looks at the form of an extension, this one goes by a fixed set of types, so a
// well-formed "mp4" or "html" is refused.
TEST(OpenableExtensions, OnlyTheTypesARoomAcceptsForSending) {
    const struct Case {
        const char* ext;
        bool openable;
    } cases[] = {
        {"pdf", true},     {".pdf", true},   {"PDF", true},  {".JPG", true}, {"jpeg", true},
        {"png", true},     {"gif", true},    {"webp", true}, {"heic", true}, {"heif", true},
        {"doc", true},     {"docx", true},   {"xls", true},  {"xlsx", true}, {"ppt", true},
        {"pptx", true},    {"zip", true},    {"txt", true},  {"csv", true},  {"", false},
        {".", false},      {"..pdf", false}, {"exe", false}, {"sh", false},  {"desktop", false},
        {"html", false},   {"svg", false},   {"jar", false}, {"mp4", false}, {"pdf ", false},
        {"tar.gz", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isOpenableExtension(QLatin1String(c.ext)), c.openable) << c.ext;
}

} // namespace
