/*
 * Checks the sticker catalogue at two levels: the manifest and images bundled into the program,
 * and the parser and file loader fed with small handmade input. The bundle tests load the real
 * catalogue through load(), then walk its sets and stickers, derive resource paths from the ids
 * and open the images behind them. The parser tests call _parse directly with JSON literals and
 * compare an outline of the result, or expect FormatError. Loading goes through runTask, which
 * hands back the catalogue or lets the task's exception out.
 */
#include "core/stickers/sticker_catalog.h"
#include "platform/error.h"
#include "run_task.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

// "set/id: label" per sticker, "set = name" per set, in catalogue order: readable diffs.
std::vector<std::string> outline(const StickerCatalog& catalog) {
    std::vector<std::string> lines;
    for (const StickerSet& set : catalog.sets) {
        lines.push_back((set.id + QStringLiteral(" = ") + set.name).toStdString());
        // Uses the sticker's own setId rather than set.id, so a parser that filled setId wrongly
        // would give a line such as "b/x: 1" under "a = A" and fail the comparison.
        for (const Sticker& sticker : set.stickers)
            lines.push_back(
                (sticker.setId + QLatin1Char('/') + sticker.id + QStringLiteral(": ") + sticker.label)
                    .toStdString());
    }
    return lines;
}

// Joins by plain concatenation and adds no separator, so bundleRoot has to end in whatever must
// stand before "assets/...". The result must also be spelled exactly like the ":/assets/..." paths
// that QDirIterator yields, because one test compares the two as strings.
QString resource(const QString& assetPath) {
    return StickerCatalog::bundleRoot + assetPath;
}

} // namespace

// Sent stickers name their set and sticker ids, so the bundled ids and their order are a
// contract: renaming one breaks stickers already sent.
TEST(StickerCatalogBundle, LoadsTheBundledSetsInManifestOrder) {
    const StickerCatalog catalog = runTask(StickerCatalog::load());
    // Two sets of eight stickers, 18 lines in all. Labels are pinned along with the ids and need
    // not match them: "laugh" is labelled "Big laugh" and "sun" is "Sunshine".
    const std::vector<std::string> expected = {
        "sunny = Sunny Faces",    "sunny/smile: Smile",    "sunny/laugh: Big laugh",
        "sunny/wink: Wink",       "sunny/love: In love",   "sunny/wow: Wow",
        "sunny/sad: Sad",         "sunny/cool: Cool",      "sunny/sleepy: Sleepy",
        "little = Little Things", "little/heart: Heart",   "little/thumbs_up: Thumbs up",
        "little/star: Star",      "little/flower: Flower", "little/sun: Sunshine",
        "little/gift: Gift",      "little/coffee: Coffee", "little/party: Party",
    };
    EXPECT_EQ(outline(catalog), expected);
}

TEST(StickerCatalogBundle, EveryStillAssetIsAWebpImage) {
    const StickerCatalog catalog = runTask(StickerCatalog::load());
    // An empty catalogue would skip both loops and pass with nothing checked, so it stops the test
    // here.
    ASSERT_FALSE(catalog.sets.isEmpty());
    for (const StickerSet& set : catalog.sets) {
        for (const Sticker& sticker : set.stickers) {
            const QString path = sticker.assetPath();
            SCOPED_TRACE(path.toStdString());
            // The expected path is built from set.id while assetPath() works from the sticker's
            // own fields, so this also ties the sticker's setId to the set that holds it.
            EXPECT_EQ(path, QStringLiteral("assets/stickers/%1/%2.webp").arg(set.id, sticker.id));
            // Decoding needs Qt's WebP image plugin when the test runs. Without it format() comes
            // back empty and read() gives a null image, even for a sound file.
            QImageReader reader(resource(path));
            EXPECT_EQ(reader.format(), "webp");
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
            EXPECT_EQ(image.size(), QSize(256, 256));
            EXPECT_TRUE(image.hasAlphaChannel());
        }
    }
}

// Reads each animation through to its last frame, since a file can announce several frames and
// still fail to decode a later one.
TEST(StickerCatalogBundle, EveryAnimatedAssetIsALoopingWebpAnimation) {
    const StickerCatalog catalog = runTask(StickerCatalog::load());
    for (const StickerSet& set : catalog.sets) {
        for (const Sticker& sticker : set.stickers) {
            const QString path = sticker.animAssetPath();
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(path, QStringLiteral("assets/stickers-anim/%1/%2.webp").arg(set.id, sticker.id));
            QImageReader reader(resource(path));
            EXPECT_EQ(reader.format(), "webp");
            ASSERT_TRUE(reader.supportsAnimation());
            const int frames = reader.imageCount();
            EXPECT_GT(frames, 1);
            // loopCount() also returns -1 on an error, so this value means endless looping only
            // together with the animation check above and the frame reads below.
            EXPECT_EQ(reader.loopCount(), -1); // for ever
            for (int i = 0; i < frames; ++i) {
                // read() moves on by one frame per call, and nextImageDelay() is asked after it
                // for the wait before the next one, so the two must stay in this order. A delay of
                // 0 would leave a frame no time on screen.
                const QImage frame = reader.read();
                ASSERT_FALSE(frame.isNull()) << "frame " << i << ": " << reader.errorString().toStdString();
                EXPECT_EQ(frame.size(), QSize(256, 256));
                EXPECT_GT(reader.nextImageDelay(), 0) << "frame " << i;
            }
        }
    }
}

// A file in the asset folders that no manifest entry names is dead weight or a typo'd id.
TEST(StickerCatalogBundle, BundlesNoImageTheManifestDoesNotName) {
    const StickerCatalog catalog = runTask(StickerCatalog::load());
    // The manifest sits in the folders walked below but no entry names it, so it is put in by
    // hand. Left out, it would be reported as bundled but not named.
    QSet<QString> named{resource(StickerCatalog::manifestPath)};
    for (const StickerSet& set : catalog.sets)
        for (const Sticker& sticker : set.stickers)
            named << resource(sticker.assetPath()) << resource(sticker.animAssetPath());
    QSet<QString> bundled;
    for (const QString& folder :
         {QStringLiteral(":/assets/stickers"), QStringLiteral(":/assets/stickers-anim")}) {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            bundled << it.next();
    }
    // QSet has no stable order, so the differences are sorted to make a failure print the same
    // list from run to run.
    const auto sorted = [](const QSet<QString>& paths) {
        std::vector<std::string> out;
        for (const QString& path : paths)
            out.push_back(path.toStdString());
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(sorted(bundled - named), std::vector<std::string>{}) << "bundled but not named";
    EXPECT_EQ(sorted(named - bundled), std::vector<std::string>{}) << "named but not bundled";
}

// The outline is compared exactly, so these cases fix the order too: stickers "b" then "a" in set
// "z" stay that way, and set "m" stays after "z". Sticker ids have to be unique within a set, not
// across sets, since "a/x" and "b/x" are both accepted.
TEST(StickerCatalogParse, BuildsSetsAndStickersFromValidManifests) {
    const struct {
        const char* name;
        const char* json;
        std::vector<std::string> outline;
    } cases[] = {
        {"no sets", R"({"sets": []})", {}},
        {"set without stickers", R"({"sets": [{"id": "a", "name": "A", "stickers": []}]})", {"a = A"}},
        {"order kept, not sorted",
         R"({"sets": [{"id": "z", "name": "Z", "stickers": [{"id": "b", "label": "B"}, {"id": "a", "label": "A"}]},
                      {"id": "m", "name": "M", "stickers": [{"id": "c", "label": "C"}]}]})",
         {"z = Z", "z/b: B", "z/a: A", "m = M", "m/c: C"}},
        {"the same sticker id in two sets",
         R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "x", "label": "1"}]},
                      {"id": "b", "name": "B", "stickers": [{"id": "x", "label": "2"}]}]})",
         {"a = A", "a/x: 1", "b = B", "b/x: 2"}},
        {"unknown keys ignored, empty texts kept",
         R"({"version": 2, "sets": [{"id": "a", "name": "", "icon": "x", "stickers": [{"id": "s", "label": "", "w": 1}]}]})",
         {"a = ", "a/s: "}},
        {"non-ASCII text",
         "{\"sets\": [{\"id\": \"a\", \"name\": \"\xed\x95\x98\", \"stickers\": []}]}",
         {"a = \xed\x95\x98"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StickerCatalog catalog;
        ASSERT_NO_THROW(catalog = StickerCatalog::_parse(c.json));
        EXPECT_EQ(outline(catalog), c.outline);
    }
}

// Malformed input gives an exception and no partial catalogue: in "bad last sticker" the first
// sticker is complete, yet the missing label of "t" refuses the lot. Values are not converted
// either, so a label of 5 is refused rather than read as "5".
TEST(StickerCatalogParse, RefusesMalformedManifestsWhole) {
    const struct {
        const char* name;
        const char* json;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "sets: []"},
        {"cut short", R"({"sets": [{"id": "a", "name": "A", "stickers": [)"},
        {"trailing garbage", R"({"sets": []} x)"},
        {"invalid UTF-8", "{\"sets\": [{\"id\": \"a\", \"name\": \"\xff\", \"stickers\": []}]}"},
        {"a list, not an object", R"([{"id": "a", "name": "A", "stickers": []}])"},
        {"no sets", R"({})"},
        {"sets not a list", R"({"sets": {"id": "a"}})"},
        {"sets null", R"({"sets": null})"},
        {"set not an object", R"({"sets": ["a"]})"},
        {"set without id", R"({"sets": [{"name": "A", "stickers": []}]})"},
        {"set id a number", R"({"sets": [{"id": 1, "name": "A", "stickers": []}]})"},
        {"set without name", R"({"sets": [{"id": "a", "stickers": []}]})"},
        {"set name null", R"({"sets": [{"id": "a", "name": null, "stickers": []}]})"},
        {"set without stickers", R"({"sets": [{"id": "a", "name": "A"}]})"},
        {"stickers an object", R"({"sets": [{"id": "a", "name": "A", "stickers": {}}]})"},
        {"sticker not an object", R"({"sets": [{"id": "a", "name": "A", "stickers": ["s"]}]})"},
        {"sticker without id", R"({"sets": [{"id": "a", "name": "A", "stickers": [{"label": "S"}]}]})"},
        {"sticker id a list",
         R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": ["s"], "label": "S"}]}]})"},
        {"sticker without label", R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "s"}]}]})"},
        {"sticker label a number",
         R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "s", "label": 5}]}]})"},
        {"bad second set after a good one",
         R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "s", "label": "S"}]}, {"id": "b", "name": "B"}]})"},
        {"bad last sticker",
         R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "s", "label": "S"}, {"id": "t"}]}]})"},
        // Ids become folder and file names in the bundle.
        {"empty set id", R"({"sets": [{"id": "", "name": "A", "stickers": []}]})"},
        {"set id climbing out", R"({"sets": [{"id": "..", "name": "A", "stickers": []}]})"},
        {"set id of the current folder", R"({"sets": [{"id": ".", "name": "A", "stickers": []}]})"},
        {"empty sticker id",
         R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "", "label": "S"}]}]})"},
        {"sticker id with a slash",
         R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "../b/s", "label": "S"}]}]})"},
        {"sticker id with a backslash",
         R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "b\\s", "label": "S"}]}]})"},
        // A sent sticker names its set and id: each must pick out one sticker.
        {"two sets with one id",
         R"({"sets": [{"id": "a", "name": "A", "stickers": []}, {"id": "a", "name": "B", "stickers": []}]})"},
        {"two stickers with one id",
         R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "s", "label": "1"}, {"id": "s", "label": "2"}]}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(StickerCatalog::_parse(c.json), FormatError);
    }
}

TEST(StickerCatalogLoad, FailsOnAMissingOrMalformedFileAndReadsAGoodOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_THROW(runTask(StickerCatalog::_loadFile(dir.filePath(QStringLiteral("absent.json")))), IoError);
    EXPECT_THROW(runTask(StickerCatalog::_loadFile(QStringLiteral(":/assets/stickers/absent.json"))),
                 IoError);

    // The QFile is closed and flushed when the lambda returns and destroys it, so the loader that
    // runs next finds the whole content on disk. fileName() gives the full path within the
    // temporary directory.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString bad = write(QStringLiteral("bad.json"), R"({"sets": [{"id": "a", "name": "A"}]})");
    EXPECT_THROW(runTask(StickerCatalog::_loadFile(bad)), FormatError);
    const QString good =
        write(QStringLiteral("good.json"),
              R"({"sets": [{"id": "a", "name": "A", "stickers": [{"id": "s", "label": "S"}]}]})");
    const StickerCatalog catalog = runTask(StickerCatalog::_loadFile(good));
    EXPECT_EQ(outline(catalog), (std::vector<std::string>{"a = A", "a/s: S"}));
}

TEST(Sticker, AssetPathsJoinSetIdAndIdUnderEachFolder) {
    // Given in the order setId, id, label. The label has a space and a capital that the id lacks,
    // so using it by mistake in a path would show.
    const Sticker sticker{QStringLiteral("sunny"), QStringLiteral("thumbs_up"), QStringLiteral("Thumbs up")};
    EXPECT_EQ(sticker.assetPath(), QStringLiteral("assets/stickers/sunny/thumbs_up.webp"));
    EXPECT_EQ(sticker.animAssetPath(), QStringLiteral("assets/stickers-anim/sunny/thumbs_up.webp"));
}
