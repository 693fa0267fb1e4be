/*
 * Gives the tests access to the translation catalogs as they stand on disk, along with the rules
 * needed to compare them. A test picks a name, reads its catalog into a record that holds either a
 * parsed object or the reason there is none, and then looks at the forms, placeholders and key
 * order of the messages. Failures are stored in the record rather than thrown, so the caller must
 * check them before using the object.
 */
#pragma once

// Reading the catalog files themselves, for the tests that check what the translators wrote.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace zeltavo::test {

inline const QStringList& catalogNames() {
    // File names without the extension, hence "zh_Hant" with an underscore where the language tag
    // has a hyphen.
    static const QStringList names = {"en", "es", "fr", "ja", "ko", "zh", "zh_Hant"};
    return names;
}

// The messages that Traditional Chinese takes unchanged from Simplified Chinese.
inline const QStringList& inheritedByTraditional() {
    static const QStringList keys = {
        "approvalApprove",
        "approvalRevoke",
        "approvalScope",
        "approvalStatusGranted",
        "approvalUses",
        "archivePhotoLine",
        "cancel",
        "changeAction",
        "exportRoomFileFallback",
        "imageDraftCancel",
        "invitedRoomFallback",
        "joinButton",
        "knockDismissConfirm",
        "leaveRoomTitle",
        "memberAliasOriginal",
        "memberCount",
        "meSuffix",
        "notificationSection",
        "ownerRole",
        "peopleUnit",
        "previewPhoto",
        "quizOff",
        "rekeyCreateButton",
        "rekeyTitleWaiting",
        "renameButton",
        "roomFallbackName",
        "roomMembersOverflow",
        "roomModeOpenStatus",
        "savedItButton",
        "selfJoined",
        "storageClearAllButton",
        "storageClearButton",
        "storageLeftRoomLabel",
        "sysMemberJoined",
        "sysMemberLeft",
        "sysMemberRemoved",
        "themeModeDark",
        "ttlDays",
        "unknownMember",
        "versionLabel",
        "yesterday",
    };
    return keys;
}

struct CatalogFile {
    QString name;
    // While this is false, the error, object and raw text are empty too.
    bool exists = false;
    // Empty when the file parsed to an object.
    QString parseError;
    QJsonObject object;
    // The bytes as read, kept even when parsing fails. They still show the order of keys and any
    // duplicates, which a QJsonObject does not preserve.
    QByteArray raw;
};

inline QString catalogPath(const QString& name) {
    // The directory macro must expand to a string literal, because it is joined to "/" at compile
    // time.
    return QStringLiteral(ZELTAVO_L10N_DIR "/") + name + QStringLiteral(".json");
}

inline CatalogFile readCatalog(const QString& name) {
    CatalogFile c;
    c.name = name;
    QFile file(catalogPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return c;
    c.exists = true;
    c.raw = file.readAll();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(c.raw, &error);
    // Tested before the object check: a failed parse also yields a document that is no object, and
    // the parser's own message would be lost.
    if (error.error != QJsonParseError::NoError)
        c.parseError = error.errorString();
    else if (!doc.isObject())
        c.parseError = QStringLiteral("not an object");
    else
        c.object = doc.object();
    return c;
}

// The texts of a message: one, or the one-form and the other-form.
inline QStringList formsOf(const QJsonValue& v) {
    if (v.isString())
        return {v.toString()};
    // A missing form comes back as an empty string, so a value that is not a string always gives
    // two entries.
    return {v.toObject().value("one").toString(), v.toObject().value("other").toString()};
}

// The placeholders of a message over all its forms ({1} → 1).
inline QSet<int> placeholdersOf(const QJsonValue& v) {
    // Numbers start at 1 without leading zeros, so "{0}", "{01}" and "{name}" are not counted.
    // With "{1} photo" and "{2} of {1}" as the two forms, the result is 1 and 2.
    static const QRegularExpression re(QStringLiteral("\\{([1-9]\\d*)\\}"));
    QSet<int> set;
    for (const QString& text : formsOf(v))
        for (auto it = re.globalMatch(text); it.hasNext();)
            set.insert(it.next().captured(1).toInt());
    return set;
}

// The catalog order of keys: alphabetical regardless of case.
inline bool catalogLess(const QString& a, const QString& b) {
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    // Keys that differ only in case are ordered by a case-sensitive comparison, so different keys
    // never count as equal in a sort. Ignoring case puts "memberCount" before "meSuffix", where
    // plain comparison would put the capital S first.
    return c != 0 ? c < 0 : a < b;
}

} // namespace zeltavo::test
