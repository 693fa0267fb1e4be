// The compiled catalogs: the fixed rows, the tables against the files, Traditional Chinese's
// inheritance, the plural rule and the substitution of arguments.

#include "catalog_files.h"
#include "core/l10n/app_localizations.h"
#include "printers.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <functional>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Checks the compiled catalogs through AppLocalizations, from stored templates up to finished
// sentences. Tests name a locale by tag; this helper parses the tag and looks up its catalog,
// after which templates() gives the stored forms, while the named methods and message() give
// substituted text. Expected values come from tables in the tests or from the JSON files read with
// readCatalog. The tag must parse, because the result is dereferenced directly, and a language
// without a catalog makes the lookup throw UnsupportedLocaleError. The digit test changes the
// process-wide default QLocale and puts it back at its end.
AppLocalizations catalogFor(const QString& tag) {
    return lookupAppLocalizations(*AppLocale::parse(tag));
}

// Turns a null template into an empty string, so two forms can be compared without a null check.
// Null and empty become equal this way, so a test that cares whether a form exists must compare
// the pointers as well.
QString str(const char16_t* s) {
    return s ? QString::fromUtf16(s) : QString();
}

// One expected template, with its placeholders still in it. A null `one` says that the message has
// a single form in that language, held in `other`. The locale is a tag such as zh-Hant, not the
// file name zh_Hant.
struct FixedRow {
    const char* locale;
    const char* key;
    const char16_t* one; // set for a row with plural forms
    const char16_t* other;
};

// Rows whose exact form other code depends on (placeholder order, system lines read back, file
// names, ranges, counters, plural forms), and a few English texts with edges that matter.
const FixedRow kFixedRows[] = {
    {"ja", "imageSendPartialFailed", nullptr, u"{2}枚中{1}枚を送れませんでした — 送信を押すと再送します"},
    {"ko", "imageSendPartialFailed", nullptr, u"{2}장 중 {1}장을 못 보냈어요 — 전송을 누르면 다시 보내요"},
    {"zh", "imageSendPartialFailed", nullptr, u"{2}张中有{1}张未发送 — 点击发送重试"},
    {"zh-Hant", "imageSendPartialFailed", nullptr, u"{2}張中有{1}張未傳送 — 點擊傳送重試"},
    {"zh", "approvalUses", nullptr, u"已使用 {1}/{2}"},
    {"zh-Hant", "approvalUses", nullptr, u"已使用 {1}/{2}"},
    {"ko", "sysMemberJoined", nullptr, u"{1}님이 들어왔어요"},
    {"ko", "sysMemberLeft", nullptr, u"{1}님이 나갔어요"},
    {"ko", "sysDeviceLinked", nullptr, u"{1}님이 새로운 폰을 연결했어요"},
    {"ko", "sysDeviceRekeyed", nullptr, u"{1}님이 폰을 다시 설정했어요"},
    {"es", "exportZipFileName", nullptr, u"Zeltavo_chats_{1}.zip"},
    {"fr", "exportZipFileName", nullptr, u"Zeltavo_conversations_{1}.zip"},
    {"ja", "exportZipFileName", nullptr, u"Zeltavo_トーク_{1}.zip"},
    {"ko", "exportZipFileName", nullptr, u"Zeltavo_대화_{1}.zip"},
    {"zh", "exportZipFileName", nullptr, u"Zeltavo_对话_{1}.zip"},
    {"zh-Hant", "exportZipFileName", nullptr, u"Zeltavo_對話_{1}.zip"},
    {"es", "exportRoomFileFallback", nullptr, u"chat"},
    {"fr", "exportRoomFileFallback", nullptr, u"conversation"},
    {"ja", "exportRoomFileFallback", nullptr, u"トーク"},
    {"ko", "exportRoomFileFallback", nullptr, u"방"},
    {"zh", "exportRoomFileFallback", nullptr, u"聊天"},
    {"zh-Hant", "exportRoomFileFallback", nullptr, u"聊天"},
    {"es", "peopleRangeError", nullptr, u"El tamaño es de {1} a {2} personas."},
    {"fr", "peopleRangeError", nullptr, u"L'effectif va de {1} à {2} personnes."},
    {"ja", "peopleRangeError", nullptr, u"人数は{1}〜{2}人です。"},
    {"ko", "peopleRangeError", nullptr, u"인원은 {1}~{2}명이에요."},
    {"zh", "peopleRangeError", nullptr, u"人数为 {1}~{2} 人。"},
    {"zh-Hant", "peopleRangeError", nullptr, u"人數為 {1}~{2} 人。"},
    {"fr", "quizRowValue", nullptr, u"{1} · « {2} »"},
    {"ja", "quizRowValue", nullptr, u"{1}件 · 「{2}」"},
    {"ko", "quizRowValue", nullptr, u"{1}개 · “{2}”"},
    {"zh", "quizRowValue", nullptr, u"{1}个 · “{2}”"},
    {"zh-Hant", "quizRowValue", nullptr, u"{1}個 · “{2}”"},
    {"es", "inviteStatusLine", u"Queda 1 plaza · abierto hasta el {2}",
     u"Quedan {1} plazas · abierto hasta el {2}"},
    {"fr", "inviteStatusLine", u"1 place restante · ouvert jusqu'au {2}",
     u"{1} places restantes · ouvert jusqu'au {2}"},
    {"es", "lastSeenDaysAgo", u"Conectado hace 1 día", u"Conectado hace {1} días"},
    {"fr", "lastSeenDaysAgo", u"Connecté il y a 1 jour", u"Connecté il y a {1} jours"},
    {"es", "lastSeenHoursAgo", u"Conectado hace 1 hora", u"Conectado hace {1} horas"},
    {"fr", "lastSeenHoursAgo", u"Connecté il y a 1 heure", u"Connecté il y a {1} heures"},
    {"es", "memberCount", u"1 persona", u"{1} personas"},
    {"fr", "memberCount", u"1 personne", u"{1} personnes"},
    {"es", "memberLinkStatus", u"Queda 1 plaza · hasta el {2}", u"Quedan {1} plazas · hasta el {2}"},
    {"fr", "memberLinkStatus", u"1 place restante · jusqu'au {2}", u"{1} places restantes · jusqu'au {2}"},
    {"es", "restoreCount", u"Se recuperó 1 mensaje anterior.", u"Se recuperaron {1} mensajes anteriores."},
    {"fr", "restoreCount", u"1 ancien message restauré.", u"{1} anciens messages restaurés."},
    {"es", "ttlDays", u"1 día", u"{1} días"},
    {"fr", "ttlDays", u"1 jour", u"{1} jours"},
    {"es", "roomMembersOverflow", nullptr, u"{1} y {2} más"},
    {"fr", "roomMembersOverflow", u"{1} et 1 autre", u"{1} et {2} autres"},
    {"es", "selfJoinedWithOthers", nullptr, u"Te uniste al chat — estás con {1} y {2} más"},
    {"fr", "selfJoinedWithOthers", u"Vous avez rejoint la conversation — avec {1} et 1 autre personne",
     u"Vous avez rejoint la conversation — avec {1} et {2} autres personnes"},
    {"ja", "memberCount", nullptr, u"{1}人"},
    {"ko", "memberCount", nullptr, u"{1}명"},
    {"zh", "memberCount", nullptr, u"{1}人"},
    {"zh-Hant", "memberCount", nullptr, u"{1}人"},
    {"ja", "ttlDays", nullptr, u"{1}日間"},
    {"ko", "ttlDays", nullptr, u"{1}일"},
    {"zh", "ttlDays", nullptr, u"{1}天"},
    {"zh-Hant", "ttlDays", nullptr, u"{1}天"},
    {"en", "quizLockedSuffix", nullptr, u" · locked with a quiz"},
    {"en", "ttlOpenFor", nullptr, u"Open for {1} · "},
    {"en", "quizLockNote", nullptr, u"Locked with a quiz — “{1}” · "},
    {"en", "deleteConfirmBody", nullptr,
     u"It will change to \"This message was deleted\" on everyone's screen. This can't be undone."},
    {"en", "peopleRangeError", nullptr, u"The group size is {1}–{2} people."},
    {"en", "selfJoinedWithOthers", u"You joined — you're here with {1} and 1 other",
     u"You joined — you're here with {1} and {2} others"},
    {"en", "exportZipFileName", nullptr, u"Zeltavo_chats_{1}.zip"},
};

} // namespace

// Compares templates before any argument is put in, so a moved placeholder shows up here: Japanese
// imageSendPartialFailed has {2} before {1}, and swapping them would still give a fluent sentence,
// but with the wrong numbers.
TEST(CatalogFixedRows, AreTakenExactlyAsTheyStand) {
    for (const FixedRow& row : kFixedRows) {
        SCOPED_TRACE(std::string(row.locale) + " " + row.key);
        // The lookup by name gives an optional. The fatal assertion ends the test on an unknown
        // key before the optional is dereferenced.
        const auto key = AppLocalizations::keyFromName(QString::fromLatin1(row.key));
        ASSERT_TRUE(key);
        // The catalog is a temporary that is gone after this statement, so the template pointers
        // must refer to storage that outlives it.
        const l10n::MessageTemplates t = catalogFor(QString::fromLatin1(row.locale)).templates(*key);
        EXPECT_EQ(str(t.one), str(row.one));
        EXPECT_EQ(str(t.other), str(row.other));
        // str() makes null and empty look the same, so the presence of `one` is compared on the
        // pointers. It must be null for Spanish selfJoinedWithOthers, for example, but not for the
        // French row.
        EXPECT_EQ(t.one == nullptr, row.one == nullptr)
            << "plural forms where the language has none, or none where it has";
    }
}

// What the build compiled is what the files say, character for character; a message a file leaves
// out comes from its base (Traditional Chinese from Simplified, the others from English).
TEST(CompiledCatalogs, HoldExactlyTheTextsOfTheFiles) {
    // English sets the list of keys to visit, since a catalog must answer for every English
    // message even when its own file omits it.
    const CatalogFile en = readCatalog("en");
    for (const QString& name : catalogNames()) {
        SCOPED_TRACE(name.toStdString());
        const CatalogFile file = readCatalog(name);
        // For zh_Hant this adds a middle step to the search below; for the other names the base is
        // English, which the last step would reach anyway.
        const CatalogFile base = readCatalog(name == "zh_Hant" ? "zh" : "en");
        // The file name serves as the tag here, so parsing has to accept the underscore of zh_Hant
        // as well as the hyphen used in the tables.
        const AppLocalizations catalog = catalogFor(name);
        EXPECT_EQ(catalog.localeName(), name);
        for (auto it = en.object.begin(); it != en.object.end(); ++it) {
            // A key absent from zh_Hant.json but present in zh.json takes the Simplified value.
            // The value is taken whole, plural object or plain text, so one message does not mix
            // the forms of two files.
            const QJsonValue v = file.object.contains(it.key())   ? file.object.value(it.key())
                                 : base.object.contains(it.key()) ? base.object.value(it.key())
                                                                  : it.value();
            const l10n::MessageTemplates t = catalog.templates(*AppLocalizations::keyFromName(it.key()));
            if (v.isObject()) {
                EXPECT_EQ(str(t.one), v.toObject().value("one").toString()) << it.key().toStdString();
                EXPECT_EQ(str(t.other), v.toObject().value("other").toString()) << it.key().toStdString();
            } else {
                // A plain text must leave `one` null rather than empty. str() could not tell those
                // apart, so the pointer itself is checked.
                EXPECT_EQ(t.one, nullptr) << it.key().toStdString();
                EXPECT_EQ(str(t.other), v.toString()) << it.key().toStdString();
            }
        }
    }
}

// Pins the numbering of MessageKey: value i is the i-th name in catalogLess order, counted from 0,
// and the two name lookups are inverses of each other. When a message is added or renamed, the
// enumeration and the name table must move together, or a key would name another message.
TEST(CompiledCatalogs, NameEveryMessageOnceInCatalogOrder) {
    const CatalogFile en = readCatalog("en");
    QStringList keys = en.object.keys();
    // QJsonObject lists its keys in its own order, which need not be the catalog's, so they are
    // sorted again with the comparison the files are held to.
    std::sort(keys.begin(), keys.end(), catalogLess);
    // Fatal, because the loop indexes the list by the compiled count and would run past its end if
    // the file held fewer messages.
    ASSERT_EQ(keys.size(), l10n::kMessageCount);
    for (int i = 0; i < l10n::kMessageCount; ++i) {
        EXPECT_EQ(AppLocalizations::nameOf(MessageKey(i)), keys[i]);
        EXPECT_EQ(AppLocalizations::keyFromName(keys[i]), MessageKey(i));
    }
    EXPECT_FALSE(AppLocalizations::keyFromName(u"noSuchMessage"));
    EXPECT_FALSE(AppLocalizations::keyFromName(u"Cancel")); // keys are case-sensitive
}

// Compares the two compiled catalogs with each other and not with a file, so a text changed in
// Simplified has to reach Traditional as well.
TEST(CatalogTraditionalChinese, TakesItsInheritedMessagesFromSimplified) {
    const AppLocalizations zh = catalogFor("zh");
    const AppLocalizations hant = catalogFor("zh-Hant");
    for (const QString& name : inheritedByTraditional()) {
        const MessageKey key = *AppLocalizations::keyFromName(name);
        // Comparing `other` is enough because Chinese messages carry a single form.
        EXPECT_EQ(str(hant.templates(key).other), str(zh.templates(key).other)) << name.toStdString();
    }
    // The same agreement seen through the named methods. With a count, {1}人 and 3 give 3人.
    EXPECT_EQ(hant.cancel(), zh.cancel());
    EXPECT_EQ(hant.yesterday(), zh.yesterday());
    EXPECT_EQ(hant.memberCount(3), QStringLiteral("3人"));
}

TEST(CatalogTraditionalChinese, HasItsOwnTextForTheOtherMessages) {
    const AppLocalizations zh = catalogFor("zh");
    const AppLocalizations hant = catalogFor("zh-Hant");
    // One differing message rules out a lookup that takes everything from Simplified.
    EXPECT_NE(hant.deleteAccountTitle(), zh.deleteAccountTitle());
    // The arguments are the unsent number and then the total, but Chinese names the total first:
    // {2}張中有{1}張 with 2 and 5 gives 5張中有2張. Placeholders go by their number, not by their position
    // in the text.
    EXPECT_EQ(hant.imageSendPartialFailed(2, 5), QStringLiteral("5張中有2張未傳送 — 點擊傳送重試"));
    EXPECT_EQ(zh.imageSendPartialFailed(2, 5), QStringLiteral("5张中有2张未发送 — 点击发送重试"));
}

// One form for the count 1, the other for every other count, 0 and negatives included; French 0 is
// plural here, whatever other plural rules say.
TEST(CatalogPluralRule, PicksTheFormByTheCountInEveryLanguage) {
    using Call = std::function<QString(const AppLocalizations&)>;
    // A row holds a call rather than a finished text, because the catalog is looked up later from
    // the row's locale. The lambdas take the catalog as auto& and are stored as std::function, so
    // methods with different parameters fit in one table.
    const struct {
        const char* locale;
        Call call;
        // The rows with a count of 1 tell most: Spanish selfJoinedWithOthers has a single form, so
        // 1 gives the general "y 1 más", while French switches to "1 autre personne". The 1000 row
        // shows that no grouping sign is added, and the -1 row that the rule looks for exactly 1,
        // not for the absolute value.
        const char16_t* expected;
    } cases[] = {
        {"en", [](auto& c) { return c.memberCount(1); }, u"1 member"},
        {"en", [](auto& c) { return c.memberCount(0); }, u"0 members"},
        {"en", [](auto& c) { return c.memberCount(12); }, u"12 members"},
        {"en", [](auto& c) { return c.memberCount(1000); }, u"1000 members"},
        {"en", [](auto& c) { return c.memberCount(-1); }, u"-1 members"},
        {"en", [](auto& c) { return c.ttlDays(7); }, u"7 days"},
        {"en", [](auto& c) { return c.restoreCount(1); }, u"Restored 1 past message."},
        {"en", [](auto& c) { return c.inviteStatusLine(1, "May 3"); }, u"1 spot left · open until May 3"},
        {"en", [](auto& c) { return c.inviteStatusLine(0, "May 3"); }, u"0 spots left · open until May 3"},
        {"en", [](auto& c) { return c.memberLinkStatus(4, "May 3"); }, u"4 spots left · until May 3"},
        {"en", [](auto& c) { return c.lastSeenHoursAgo(1); }, u"Active 1 hour ago"},
        {"en", [](auto& c) { return c.lastSeenDaysAgo(29); }, u"Active 29 days ago"},
        // the count is the second parameter here
        {"en", [](auto& c) { return c.selfJoinedWithOthers("Ana", 1); },
         u"You joined — you're here with Ana and 1 other"},
        {"en", [](auto& c) { return c.selfJoinedWithOthers("Ana", 2); },
         u"You joined — you're here with Ana and 2 others"},
        {"en", [](auto& c) { return c.roomMembersOverflow("Ana, Ben", 1); }, u"Ana, Ben and 1 more"},
        {"fr", [](auto& c) { return c.memberCount(0); }, u"0 personnes"},
        {"fr", [](auto& c) { return c.memberCount(1); }, u"1 personne"},
        {"fr", [](auto& c) { return c.memberCount(2); }, u"2 personnes"},
        {"fr", [](auto& c) { return c.roomMembersOverflow("Ana, Ben", 1); }, u"Ana, Ben et 1 autre"},
        {"fr", [](auto& c) { return c.roomMembersOverflow("Ana, Ben", 0); }, u"Ana, Ben et 0 autres"},
        {"fr", [](auto& c) { return c.roomMembersOverflow("Ana, Ben", 3); }, u"Ana, Ben et 3 autres"},
        {"fr", [](auto& c) { return c.selfJoinedWithOthers("Ana", 1); },
         u"Vous avez rejoint la conversation — avec Ana et 1 autre personne"},
        {"fr", [](auto& c) { return c.selfJoinedWithOthers("Ana", 4); },
         u"Vous avez rejoint la conversation — avec Ana et 4 autres personnes"},
        {"fr", [](auto& c) { return c.inviteStatusLine(1, "3 mai"); },
         u"1 place restante · ouvert jusqu'au 3 mai"},
        {"es", [](auto& c) { return c.memberCount(1); }, u"1 persona"},
        {"es", [](auto& c) { return c.memberCount(0); }, u"0 personas"},
        {"es", [](auto& c) { return c.selfJoinedWithOthers("Ana", 1); },
         u"Te uniste al chat — estás con Ana y 1 más"},
        {"es", [](auto& c) { return c.selfJoinedWithOthers("Ana", 5); },
         u"Te uniste al chat — estás con Ana y 5 más"},
        {"es", [](auto& c) { return c.roomMembersOverflow("Ana, Ben", 1); }, u"Ana, Ben y 1 más"},
        {"es", [](auto& c) { return c.restoreCount(3); }, u"Se recuperaron 3 mensajes anteriores."},
        {"ja", [](auto& c) { return c.memberCount(1); }, u"1人"},
        {"ja", [](auto& c) { return c.ttlDays(3); }, u"3日間"},
        {"ja", [](auto& c) { return c.imageSendPartialFailed(2, 5); },
         u"5枚中2枚を送れませんでした — 送信を押すと再送します"},
        {"ko", [](auto& c) { return c.memberCount(1); }, u"1명"},
        {"ko", [](auto& c) { return c.ttlDays(7); }, u"7일"},
        {"zh", [](auto& c) { return c.ttlDays(2); }, u"2天"},
        {"zh-Hant", [](auto& c) { return c.memberCount(1); }, u"1人"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(c.call(catalogFor(QString::fromLatin1(c.locale))), QString::fromUtf16(c.expected));
    }
}

// An argument's text is put in as it is and never read again for placeholders.
TEST(CatalogSubstitution, PutsArgumentsInOnePassFromLeftToRight) {
    // The table below calls the catalog while it is being built, so the catalog must come first.
    const AppLocalizations en = catalogFor("en");
    // Some arguments look like placeholders themselves. With sysMemberRenamed("{2}", "%1") the
    // result is "{2} is now %1"; replacing {1} and then {2} over the whole text would give "%1 is
    // now %1", and chained QString::arg calls would trip over the percent signs. Empty arguments
    // leave the spaces around them in place, and the blanks around Ana are kept, so nothing is
    // trimmed.
    const struct {
        QString actual;
        const char16_t* expected;
    } cases[] = {
        {en.sysMemberRenamed("{2}", "%1"), u"{2} is now %1"},
        {en.sysMemberRenamed("%2 {1}", "{1}{2}"), u"%2 {1} is now {1}{2}"},
        {en.sysMemberJoined("{1}"), u"{1} joined"},
        {en.sysMemberJoined(""), u" joined"},
        {en.approvalScope("", ""), u" · until "},
        {en.meSuffix("  Ana  "), u"  Ana   (me)"},
        {en.peopleRangeError(2, 100), u"The group size is 2–100 people."},
        {en.imageSendPartialFailed(2, 5), u"2 of 5 photos didn't send — tap send to retry"},
        {en.codeLabel("see you at 8 {1}"), u"Code see you at 8 {1}"},
        {en.inviteShareMessage("our chat", "May 3", "https://x/i/abcd", "", "ABCD2345", ""),
         u"You're invited to our chat!\nTap this link to come right in (until May "
         u"3):\nhttps://x/i/abcd\n\nIf the link "
         u"doesn't work, enter this code in the Zeltavo app under [Join with an invite code]: ABCD2345"},
        {en.inviteShareMessage("our chat", "May 3", "L", "Q\n", "C", "\nAI"),
         u"You're invited to our chat!\nTap this link to come right in (until May 3):\nL\nQ\n\nIf the link "
         u"doesn't "
         u"work, enter this code in the Zeltavo app under [Join with an invite code]: C\nAI"},
    };
    // In inviteShareMessage the fourth and sixth arguments bring their own line breaks, and an
    // empty one leaves no gap. Without its break "Q" would lose the blank line after it, and "AI"
    // would run on from the code as "CAI".
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, QString::fromUtf16(c.expected));
}

// Calls formatTemplate directly, with templates made up for the test, to pin down what counts as a
// placeholder.
TEST(CatalogSubstitution, KeepsBracesThatNameNoArgument) {
    // One argument of each kind, a text and an integer. The view points at a literal, which
    // outlives the calls.
    const l10n::MessageArg args[] = {l10n::MessageArg(QStringView(u"A")), l10n::MessageArg(qint64(7))};
    // A placeholder is an opening brace, a number from 1 to the argument count without a leading
    // zero, and a closing brace; other text is copied as it stands. With two arguments {0} and {3}
    // are out of range, and {12} is not read as {1} followed by a 2. In {{1}} the first brace
    // opens nothing, so the inner {1} becomes A and the outer braces stay, giving {A}.
    const struct {
        const char16_t* tmpl;
        const char16_t* expected;
    } cases[] = {
        {u"{1}{2}", u"A7"}, {u"{2}{1}{2}", u"7A7"}, {u"{{1}}", u"{A}"}, {u"{0}", u"{0}"}, {u"{3}", u"{3}"},
        {u"{12}", u"{12}"}, {u"{", u"{"},           {u"{1", u"{1"},     {u"{}", u"{}"},   {u"}{1}", u"}A"},
        {u"{-1}", u"{-1}"}, {u"{01}", u"{01}"},     {u"", u""},         {u"%1", u"%1"},
    };
    // The formatter leaves a number without an argument visible, while message() puts an empty
    // text there, as its own test shows.
    for (const auto& c : cases)
        EXPECT_EQ(l10n::formatTemplate(QStringView(c.tmpl), args), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.tmpl).toStdString();
}

// Counts are plain ASCII digits without grouping, whatever the default locale says.
TEST(CatalogSubstitution, WritesCountsInAsciiDigitsUnderAnyDefaultLocale) {
    // A default-constructed QLocale copies the current default, which is shared by the whole
    // process and has to be put back for the tests that run later.
    const QLocale saved;
    // Arabic and Persian have digits of their own, and German groups with full stops, so a count
    // written by the default locale could come out as 1.234.567.
    for (const char* name : {"ar_EG", "fa_IR", "hi_IN", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        // EXPECT rather than ASSERT keeps the function running after a mismatch, so the line that
        // restores the default locale is still reached.
        EXPECT_EQ(catalogFor("en").memberCount(1234567), QStringLiteral("1234567 members")) << name;
        EXPECT_EQ(catalogFor("en").peopleRangeError(2, 100),
                  QStringLiteral("The group size is 2–100 people."))
            << name;
    }
    QLocale::setDefault(saved);
}

// The lookup by key that QML uses: ints for counts, texts otherwise, missing arguments empty.
TEST(CatalogLookupByKey, TakesArgumentsFromVariants) {
    const AppLocalizations en = catalogFor("en");
    const struct {
        const char* key;
        // Numbers from QML can arrive as int or double, so 1 and 1.0 must both pick the singular,
        // and so must the text "1". Without an argument memberCount takes the general form with an
        // empty count, giving " members". Arguments beyond those the message uses are ignored.
        QVariantList args;
        // An unknown key gives nullopt rather than an empty text, so a caller can tell it from a
        // message that came out empty.
        std::optional<QString> expected;
    } cases[] = {
        {"cancel", {}, QStringLiteral("Cancel")},
        {"memberCount", {3}, QStringLiteral("3 members")},
        {"memberCount", {1}, QStringLiteral("1 member")},
        {"memberCount", {1.0}, QStringLiteral("1 member")},
        {"memberCount", {QStringLiteral("1")}, QStringLiteral("1 member")},
        {"memberCount", {}, QStringLiteral(" members")},
        {"sysMemberRenamed", {QStringLiteral("a")}, QStringLiteral("a is now ")},
        {"sysMemberRenamed",
         {QStringLiteral("{2}"), QStringLiteral("b"), QStringLiteral("extra")},
         QStringLiteral("{2} is now b")},
        {"selfJoinedWithOthers",
         {QStringLiteral("Ana"), 1},
         QStringLiteral("You joined — you're here with Ana and 1 other")},
        {"noSuchMessage", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(en.message(QString::fromLatin1(c.key), c.args), c.expected) << c.key;
}

TEST(CatalogLookup, ChoosesTheCatalogByLanguageAndTraditionalByScriptOnly) {
    // zh-TW names a region but no script, so it stays with Simplified; Hant has to be written out
    // to reach zh_Hant. The region does not refine the choice further: zh-Hant-HK gets the same
    // catalog and date locale as zh-Hant.
    const struct {
        const char* tag;
        const char* localeName;
        // The date locale differs from the catalog name for Traditional Chinese, where zh_Hant
        // goes with zh_TW, so neither can stand in for the other.
        const char* dateLocale;
    } cases[] = {
        {"en", "en", "en"},
        {"en-GB", "en", "en"},
        {"es-MX", "es", "es"},
        {"fr-CA", "fr", "fr"},
        {"ja-JP", "ja", "ja"},
        {"ko", "ko", "ko"},
        {"zh", "zh", "zh"},
        {"zh-Hans-CN", "zh", "zh"},
        {"zh-TW", "zh", "zh"},
        {"zh-Hant", "zh_Hant", "zh_TW"},
        {"zh-Hant-HK", "zh_Hant", "zh_TW"},
    };
    for (const auto& c : cases) {
        const AppLocalizations catalog = catalogFor(QString::fromLatin1(c.tag));
        EXPECT_EQ(catalog.localeName(), QLatin1String(c.localeName)) << c.tag;
        EXPECT_EQ(catalog.dateLocale(), QLatin1String(c.dateLocale)) << c.tag;
    }
}

// The Hant script alone does not lead to a catalog: yue-Hant-HK is refused because of its
// language, yue.
TEST(CatalogLookup, RefusesALanguageWithoutACatalog) {
    // The error message writes the locale with underscores, so a tag is paired with that spelling,
    // de-DE with de_DE.
    for (const auto& [tag, name] : {std::pair{"de-DE", "de_DE"}, std::pair{"pt-BR", "pt_BR"},
                                    std::pair{"yue-Hant-HK", "yue_Hant_HK"}}) {
        // Getting past the call means that nothing was thrown. ADD_FAILURE records that and lets
        // the loop go on to the next tag. An exception of another type is not caught here and
        // fails the test through GoogleTest.
        try {
            catalogFor(QString::fromLatin1(tag));
            ADD_FAILURE() << tag << " was accepted";
        } catch (const UnsupportedLocaleError& e) {
            const QString expected =
                QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". ")
                    .arg(QLatin1String(name));
            // The opening of the message is fixed word for word; the size check then asks for some
            // text after it without tying the test to its wording.
            EXPECT_TRUE(e.message().startsWith(expected)) << e.message().toStdString();
            EXPECT_GT(e.message().size(), expected.size()) << "the sentence about the build is missing";
        }
    }
}

// Must agree with the lookup: pt-BR and yue are unsupported here and refused there. Script and
// region do not count, so zh-TW and ko-KR pass on zh and ko.
TEST(CatalogLookup, SupportsALocaleByItsLanguageAlone) {
    const struct {
        const char* tag;
        bool supported;
    } cases[] = {
        {"en", true},    {"en-GB", true},  {"zh-TW", true}, {"zh-Hant", true},
        {"ko-KR", true}, {"pt-BR", false}, {"de", false},   {"yue", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLocalizations::isSupported(*AppLocale::parse(QString::fromLatin1(c.tag))), c.supported)
            << c.tag;
}
