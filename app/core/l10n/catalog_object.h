#pragma once

#include "core/l10n/app_localizations.h"

#include <QObject>
#include <QVariantList>

namespace zeltavo {

// One language's catalog as QML reads it. LocaleController hands out a new one whenever the locale
// in force changes, so every binding that reads it is evaluated again.
class CatalogObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString localeName READ localeName CONSTANT)
    Q_PROPERTY(QString dateLocale READ dateLocale CONSTANT)

public:
    explicit CatalogObject(AppLocalizations catalog, QObject* parent = nullptr);

    const AppLocalizations& catalog() const { return _catalog; }
    QString localeName() const { return _catalog.localeName(); }
    QString dateLocale() const { return _catalog.dateLocale(); }

    // The message `key` with `args` in order; an unknown key comes back as itself, so that a
    // misspelt key shows on screen.
    Q_INVOKABLE QString text(const QString& key, const QVariantList& args = {}) const;

private:
    AppLocalizations _catalog;
};

} // namespace zeltavo
