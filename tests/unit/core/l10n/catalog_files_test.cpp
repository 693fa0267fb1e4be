// What the catalog files hold, checked against the English reference: every key, the same
// parameters, plural forms only where the language has them, and the layout of the files.

#include "catalog_files.h"
#include "printers.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <algorithm>

using namespace zeltavo::test;

namespace {

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

std::string joinedKeys(const QStringList& keys) {
    return keys.join(", ").toStdString();
}

class CatalogFileTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        english = readCatalog("en");
        ASSERT_TRUE(english.exists && english.parseError.isEmpty()) << "en.json must exist and parse";
        file = readCatalog(GetParam());
        ASSERT_TRUE(file.exists) << catalogPath(GetParam()).toStdString() << " is not written yet";
        ASSERT_TRUE(file.parseError.isEmpty()) << GetParam() << ".json: " << file.parseError.toStdString();
    }
    bool isTraditional() const { return file.name == QLatin1String("zh_Hant"); }

    CatalogFile english;
    CatalogFile file;
};

std::string nameOf(const ::testing::TestParamInfo<const char*>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, CatalogFileTest,
                         ::testing::Values("en", "es", "fr", "ja", "ko", "zh", "zh_Hant"), nameOf);

} // namespace

TEST(CatalogReference, EnglishHasAllMessages) {
    const CatalogFile en = readCatalog("en");
    ASSERT_TRUE(en.exists);
    EXPECT_EQ(en.object.size(), 481);
}

// Traditional Chinese leaves out exactly the 41 messages it takes from Simplified Chinese; every
// other language holds every message.
TEST_P(CatalogFileTest, HoldsEveryMessageOfItsLanguage) {
    QStringList expected = english.object.keys();
    if (isTraditional())
        for (const QString& key : inheritedByTraditional())
            expected.removeAll(key);
    const QStringList actual = file.object.keys();
    QStringList missing, extra;
    for (const QString& key : expected)
        if (!actual.contains(key))
            missing << key;
    for (const QString& key : actual)
        if (!expected.contains(key))
            extra << key;
    EXPECT_TRUE(missing.isEmpty()) << "missing: " << joinedKeys(missing);
    EXPECT_TRUE(extra.isEmpty()) << "not expected here: " << joinedKeys(extra);
    EXPECT_EQ(actual.size(), isTraditional() ? 440 : 481);
}

// Two-space indent, one key per line, keys in the catalog order, no key twice (the parser would
// silently keep only one of two).
TEST_P(CatalogFileTest, ListsOneKeyPerLineInCatalogOrder) {
    const QStringList lines = QString::fromUtf8(file.raw).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QStringLiteral("{"));
    static const QRegularExpression entry(
        QStringLiteral("^  \"([A-Za-z0-9]+)\": (\"|\\{\"one\": \").*[\"}](,?)$"));
    QStringList keys;
    qsizetype i = 1;
    for (; i < lines.size() && lines[i] != QLatin1String("}"); ++i) {
        const auto m = entry.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << "line " << i + 1 << " is not one \"key\": value entry";
        keys << m.captured(1);
    }
    EXPECT_EQ(keys.size(), file.object.size()) << "a line holds more than one key, or a key appears twice";
    for (qsizetype k = 1; k < keys.size(); ++k)
        EXPECT_TRUE(catalogLess(keys[k - 1], keys[k]))
            << keys[k - 1].toStdString() << " is followed by " << keys[k].toStdString();
}

TEST_P(CatalogFileTest, UsesTheSameParametersAsEnglish) {
    for (auto it = file.object.begin(); it != file.object.end(); ++it) {
        if (!english.object.contains(it.key()))
            continue;
        const QSet<int> want = placeholdersOf(english.object.value(it.key()));
        const QSet<int> got = placeholdersOf(it.value());
        EXPECT_EQ(got, want) << it.key().toStdString();
    }
}

// English and Spanish and French have one and other forms on the messages their language needs;
// Japanese, Korean and Chinese none.
TEST_P(CatalogFileTest, HasPluralFormsExactlyWhereItsLanguageHasThem) {
    const QStringList english = {"inviteStatusLine", "lastSeenDaysAgo", "lastSeenHoursAgo",     "memberCount",
                                 "memberLinkStatus", "restoreCount",    "selfJoinedWithOthers", "ttlDays"};
    QStringList expected;
    if (file.name == QLatin1String("en") || file.name == QLatin1String("es") ||
        file.name == QLatin1String("fr"))
        expected = english;
    if (file.name == QLatin1String("es"))
        expected.removeAll("selfJoinedWithOthers");
    if (file.name == QLatin1String("fr"))
        expected << "roomMembersOverflow";
    QStringList actual;
    for (auto it = file.object.begin(); it != file.object.end(); ++it) {
        if (it.value().isObject()) {
            actual << it.key();
            const QJsonObject o = it.value().toObject();
            EXPECT_TRUE(o.size() == 2 && o.value("one").isString() && o.value("other").isString())
                << it.key().toStdString() << ": a plural message holds exactly \"one\" and \"other\"";
        } else {
            EXPECT_TRUE(it.value().isString())
                << it.key().toStdString() << " is neither a text nor plural forms";
        }
    }
    EXPECT_EQ(sorted(actual), sorted(expected));
}

TEST_P(CatalogFileTest, GivesEveryMessageAText) {
    for (auto it = file.object.begin(); it != file.object.end(); ++it)
        for (const QString& text : formsOf(it.value()))
            EXPECT_FALSE(text.trimmed().isEmpty()) << it.key().toStdString();
}

// The product name stays as it is wherever English names it.
TEST_P(CatalogFileTest, KeepsTheProductName) {
    for (auto it = file.object.begin(); it != file.object.end(); ++it) {
        const QString en = formsOf(english.object.value(it.key())).join(' ');
        const QString text = formsOf(it.value()).join(' ');
        if (en.contains(QStringLiteral("Zeltavo"))) {
            EXPECT_TRUE(text.contains(QStringLiteral("Zeltavo"))) << it.key().toStdString();
        }
    }
}

// Texts that other texts are joined to keep their joining space (" · locked with a quiz" follows
// the invite line, "Open for {1} · " is followed by an action word) and the export notice its final
// line break.
TEST_P(CatalogFileTest, KeepsSpacesAndLineBreaksAtTheEdgesWhereEnglishHasThem) {
    auto startsBlank = [](const QString& s) { return !s.isEmpty() && s.front().isSpace(); };
    auto endsBlank = [](const QString& s) { return !s.isEmpty() && s.back().isSpace(); };
    for (auto it = file.object.begin(); it != file.object.end(); ++it) {
        const QStringList en = formsOf(english.object.value(it.key()));
        for (const QString& text : formsOf(it.value())) {
            EXPECT_EQ(startsBlank(text), startsBlank(en.last())) << it.key().toStdString() << " (start)";
            EXPECT_EQ(endsBlank(text), endsBlank(en.last())) << it.key().toStdString() << " (end)";
        }
    }
    for (const char* key : {"ttlOpenFor", "quizLockNote"}) {
        if (file.object.contains(key)) {
            EXPECT_TRUE(file.object.value(key).toString().endsWith(QStringLiteral(" · "))) << key;
        }
    }
}

// The invite text for agents points at one repository, whatever the language.
TEST_P(CatalogFileTest, PointsAgentsAtTheSameSkillAddressAsEnglish) {
    static const QRegularExpression url(QStringLiteral("https://[^\\s)）]+"));
    const QString en = url.match(english.object.value("inviteShareAiNote").toString()).captured();
    ASSERT_FALSE(en.isEmpty());
    EXPECT_EQ(url.match(file.object.value("inviteShareAiNote").toString()).captured(), en);
}
