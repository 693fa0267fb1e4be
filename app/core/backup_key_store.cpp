/*
 * Keeps a backup key in the keychain beside the time it was saved, and gives it back only while
 * that time is recent enough. save writes both entries, load reads them and works out the
 * deadline, and clear removes them together with the two legacy entries. load calls clear for a
 * key it cannot show to be fresh, so reading may also delete. The time is stored as text, so
 * _formatTime must write a form that _parseTime reads. The object must outlive its tasks, which
 * use its members after their waits.
 */
#include "core/backup_key_store.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace zeltavo {

QCoro::Task<> BackupKeyStore::save(QString key) {
    // Take the time first: the key's 30 minutes start when linking starts.
    const QString savedAt = _formatTime(_clock());
    // The key goes in before its time: if the second write of a first save fails, load finds a key
    // without a time and clears it.
    auto writingKey = _store->write(keyEntry, key, currentAccess);
    co_await std::move(writingKey);
    auto writingSavedAt = _store->write(savedAtEntry, savedAt, currentAccess);
    co_await std::move(writingSavedAt);
}

QCoro::Task<std::optional<PendingBackupKey>> BackupKeyStore::load() {
    auto readingKey = _store->read(keyEntry, currentAccess);
    std::optional<QString> key = co_await std::move(readingKey);
    if (!key)
        co_return std::nullopt;
    auto readingSavedAt = _store->read(savedAtEntry, currentAccess);
    const std::optional<QString> savedAtText = co_await std::move(readingSavedAt);
    const std::optional<QDateTime> savedAt = savedAtText ? _parseTime(*savedAtText) : std::nullopt;
    if (savedAt) {
        QDateTime deadline = savedAt->addSecs(validitySeconds);
        // The deadline itself still counts: a key saved at 12:00:00.000 is given at 12:30:00.000
        // and cleared at 12:30:00.001.
        if (!(_clock() > deadline))
            co_return PendingBackupKey{std::move(deadline), std::move(*key)};
    }
    // Expired, or of unknown age: a key that cannot be shown to be fresh is not kept.
    auto clearing = clear();
    co_await std::move(clearing);
    co_return std::nullopt;
}

QCoro::Task<> BackupKeyStore::clear() {
    auto removingKey = _store->remove(keyEntry, currentAccess);
    co_await std::move(removingKey);
    auto removingSavedAt = _store->remove(savedAtEntry, currentAccess);
    co_await std::move(removingSavedAt);
    auto removingLegacyKey = _store->remove(legacyKeyEntry, legacyAccess);
    co_await std::move(removingLegacyKey);
    auto removingLegacySavedAt = _store->remove(legacySavedAtEntry, legacyAccess);
    co_await std::move(removingLegacySavedAt);
}

QString BackupKeyStore::_formatTime(const QDateTime& time) {
    // Qt keeps milliseconds only, so the optional microsecond digits are never written.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

// Text without a zone is read as local time, which is what _formatTime writes. The fraction is cut
// or filled to three digits: ".5" is 500 ms and ".123456" is 123 ms.
std::optional<QDateTime> BackupKeyStore::_parseTime(const QString& text) {
    static const QRegularExpression pattern = [] {
        QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[Tt ](\\d{2}):(\\d{2}):(\\d{2})"
                                             "(?:[.,](\\d+))?(?:([Zz])|([+-])(\\d{2}):?(\\d{2})?)?$"));
        re.optimize();
        return re;
    }();
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) { return m.captured(group).toInt(); };
    // Sub-millisecond digits are dropped: Qt holds milliseconds.
    const int millis =
        m.capturedLength(7) > 0 ? m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt() : 0;
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6), millis);
    // The pattern checks only for digits, so 2025-02-30 or 24:00:00 gets this far and is refused
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    QDateTime result;
    if (m.capturedLength(8) > 0) {
        result = QDateTime(date, time, QTimeZone::utc());
    } else if (m.capturedLength(9) > 0) {
        const int hours = number(10);
        const int minutes = m.capturedLength(11) > 0 ? number(11) : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: "-05:30" gives -(5 * 3600 + 30 * 60) =
        // -19800 seconds.
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        result = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    } else {
        result = QDateTime(date, time, Qt::LocalTime);
    }
    if (!result.isValid())
        return std::nullopt;
    return result;
}

} // namespace zeltavo
