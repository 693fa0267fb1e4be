#pragma once

#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace zeltavo {

class AppLocaleNotifier;
class CatalogObject;

// The locale in force and its catalog: the stored choice when there is one, else the resolution
// of the system's preferred locales. Screens read `catalog` in their bindings,
//     text: l10n.catalog.text("memberCount", [count])
// and the bindings are evaluated again when the locale changes.
class LocaleController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* catalog READ catalogObject NOTIFY changed)
    Q_PROPERTY(QString localeName READ localeName NOTIFY changed)
    Q_PROPERTY(QString dateLocale READ dateLocale NOTIFY changed)
    Q_PROPERTY(QString languageTag READ languageTag NOTIFY changed)

public:
    // The system's preferred locales as tags, most preferred first.
    using SystemLocales = std::function<QStringList()>;
    static QStringList systemUiLanguages();

    explicit LocaleController(AppLocaleNotifier* notifier, SystemLocales systemLocales = systemUiLanguages,
                              QObject* parent = nullptr);

    const AppLocale& locale() const { return _locale; }
    const AppLocalizations& catalog() const { return _catalog; }
    QObject* catalogObject() const;
    QString localeName() const { return _catalog.localeName(); }
    QString dateLocale() const { return _catalog.dateLocale(); }
    QString languageTag() const { return _locale.languageTag(); }

public slots:
    // Resolves the system's list again; only has an effect while no choice is stored.
    void systemLocalesChanged();

signals:
    void changed();

private:
    AppLocale resolve() const;
    void update();

    QPointer<AppLocaleNotifier> _notifier;
    SystemLocales _systemLocales;
    AppLocale _locale;
    AppLocalizations _catalog;
    CatalogObject* _catalogObject;
};

} // namespace zeltavo
