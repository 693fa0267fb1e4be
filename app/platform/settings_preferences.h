#pragma once

#include "platform/preferences.h"

#include <QSettings>

#include <memory>

namespace zeltavo {

// Preferences in a QSettings file. Values are stored typed; a value of another type than the
// one asked for reads as absent rather than being coerced.
class SettingsPreferences final : public Preferences {
public:
    SettingsPreferences(); // the application's default settings file
    explicit SettingsPreferences(const QString& iniPath);

    std::optional<QString> getString(const QString& key) const override;
    std::optional<bool> getBool(const QString& key) const override;
    std::optional<qint64> getInt(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setBool(const QString& key, bool value) override;
    void setInt(const QString& key, qint64 value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;
    void sync() override;

private:
    std::unique_ptr<QSettings> _settings;
};

} // namespace zeltavo
