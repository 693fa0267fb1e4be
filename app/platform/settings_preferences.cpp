/*
 * Keeps preferences in a QSettings object, passing each key through slot() on reads, writes,
 * removal and lookup alike, so the same key reaches the same entry. The getters check the type of
 * the stored value before they convert it and answer nullopt for a missing or mismatched one.
 * Because an INI file gives back text, the boolean and integer getters also accept text that
 * spells such a value.
 */
#include "platform/settings_preferences.h"

#include <QMetaType>

namespace zeltavo {

// Keys are prefixed so that a stored key can never be read as a QSettings group path.
namespace {
QString slot(const QString& key) {
    // "a/b" is stored as "prefs/a_b", and so is "a_b": keys that differ only in '/' and '_' share
    // one entry.
    return QStringLiteral("prefs/") + QString(key).replace('/', '_');
}
} // namespace

SettingsPreferences::SettingsPreferences() : _settings(std::make_unique<QSettings>()) {}

SettingsPreferences::SettingsPreferences(const QString& iniPath)
    : _settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

std::optional<QString> SettingsPreferences::getString(const QString& key) const {
    const QVariant v = _settings->value(slot(key));
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<bool> SettingsPreferences::getBool(const QString& key) const {
    const QVariant v = _settings->value(slot(key));
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // INI files give every value back as text.
    if (v.typeId() == QMetaType::QString &&
        (v.toString() == QLatin1String("true") || v.toString() == QLatin1String("false")))
        return v.toString() == QLatin1String("true");
    return std::nullopt;
}

std::optional<qint64> SettingsPreferences::getInt(const QString& key) const {
    const QVariant v = _settings->value(slot(key));
    // setInt() stores a qint64, which is a LongLong until an INI file is read back as text.
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        // The whole text must be a number in range: "42" gives 42, while "42px" leaves ok false
        // and reads as absent.
        const qint64 n = v.toString().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

void SettingsPreferences::setString(const QString& key, const QString& value) {
    _settings->setValue(slot(key), value);
}
void SettingsPreferences::setBool(const QString& key, bool value) {
    _settings->setValue(slot(key), value);
}
void SettingsPreferences::setInt(const QString& key, qint64 value) {
    _settings->setValue(slot(key), value);
}
void SettingsPreferences::remove(const QString& key) {
    _settings->remove(slot(key));
}
bool SettingsPreferences::contains(const QString& key) const {
    return _settings->contains(slot(key));
}
void SettingsPreferences::sync() {
    _settings->sync();
}

} // namespace zeltavo
