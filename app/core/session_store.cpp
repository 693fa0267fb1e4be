#include "core/session_store.h"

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
        throw SessionFormatError(e.message());
    }
}

} // namespace

QCoro::Task<> SessionStore::save(const Session& session) {
    co_await _store->write(currentKey, QString::fromUtf8(session.toJsonText()), currentAccess);
}

QCoro::Task<std::optional<Session>> SessionStore::load() {
    std::optional<QString> text = co_await _store->read(currentKey, currentAccess);
    if (!text) {
        std::optional<QString> legacy = co_await _store->read(legacyKey, legacyAccess);
        if (!legacy)
            co_return std::nullopt;
        // Move the entry only once the new one reads back the same; otherwise try next launch.
        co_await _store->write(currentKey, *legacy, currentAccess);
        const std::optional<QString> readBack = co_await _store->read(currentKey, currentAccess);
        if (readBack == legacy)
            co_await _store->remove(legacyKey, legacyAccess);
        text = std::move(legacy);
    }
    co_return parseSession(*text);
}

QCoro::Task<> SessionStore::clear() {
    co_await _store->remove(currentKey, currentAccess);
    co_await _store->remove(legacyKey, legacyAccess);
}

QCoro::Task<std::optional<Session>> SessionStore::loadForStartup() {
    bool unreadable = false;
    try {
        co_return co_await load();
    } catch (const SessionFormatError&) {
        unreadable = true;
    } catch (const std::exception&) {
        // The keychain is locked or absent: the user's only credential must survive.
        co_return std::nullopt;
    }
    if (unreadable) {
        try {
            co_await clear();
        } catch (const std::exception&) {
        }
    }
    co_return std::nullopt;
}

} // namespace zeltavo
