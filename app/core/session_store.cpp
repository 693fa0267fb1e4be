/*
 * Keeps one session as JSON text in the keychain and reads it back, falling back to the legacy key
 * when the current one holds nothing. loadForStartup() wraps load() and clears the entries only
 * when text was read but could not be parsed. Each keychain task is awaited before the next one is
 * started, so the steps of a move or a clear run strictly in order.
 */
#include "core/session_store.h"

#include "core/await_helpers.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace zeltavo {

namespace {

Session parseSession(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw SessionFormatError(QStringLiteral("stored session is not a JSON object"));
    try {
        return Session::fromJson(doc.object());
    } catch (const FormatError& e) {
        // Rethrown under the same type as the check above, so loadForStartup() can tell bad text
        // from a keychain failure by type alone.
        throw SessionFormatError(e.message());
    }
}

} // namespace

QCoro::Task<> SessionStore::save(const Session& session) {
    const QString text = QString::fromUtf8(session.toJsonText());
    auto writing = _store->write(currentKey, text, currentAccess);
    co_await std::move(writing);
}

QCoro::Task<std::optional<Session>> SessionStore::load() {
    auto reading = _store->read(currentKey, currentAccess);
    std::optional<QString> text = co_await std::move(reading);
    if (!text) {
        auto readingLegacy = _store->read(legacyKey, legacyAccess);
        std::optional<QString> legacy = co_await std::move(readingLegacy);
        if (!legacy)
            co_return std::nullopt;
        // Move the entry only once the new one reads back the same; otherwise try next launch.
        auto writing = _store->write(currentKey, *legacy, currentAccess);
        co_await std::move(writing);
        auto readingBack = _store->read(currentKey, currentAccess);
        const std::optional<QString> readBack = co_await std::move(readingBack);
        // A missing read-back also compares unequal, so the old entry stays when the write left
        // nothing behind.
        if (readBack == legacy) {
            auto removing = _store->remove(legacyKey, legacyAccess);
            co_await std::move(removing);
        }
        text = std::move(legacy);
    }
    co_return parseSession(*text);
}

QCoro::Task<> SessionStore::clear() {
    auto removing = _store->remove(currentKey, currentAccess);
    co_await std::move(removing);
    // The legacy entry has to go too, or the next load() would find it and bring the session back.
    auto removingLegacy = _store->remove(legacyKey, legacyAccess);
    co_await std::move(removingLegacy);
}

QCoro::Task<std::optional<Session>> SessionStore::loadForStartup() {
    bool unreadable = false;
    try {
        auto loading = load();
        // Awaited inside the try block, so that a failure of load() reaches the handlers below.
        co_return co_await std::move(loading);
    } catch (const SessionFormatError&) {
        // A handler cannot contain co_await, so the flag carries the outcome to the clean-up after
        // it.
        unreadable = true;
    } catch (const Error&) {
        // The keychain is locked or absent: the user's only credential must survive.
        co_return std::nullopt;
    }
    if (unreadable) {
        // A clear that fails now is tried again at the next start.
        auto clearing = succeeded(clear());
        co_await std::move(clearing);
    }
    co_return std::nullopt;
}

} // namespace zeltavo
