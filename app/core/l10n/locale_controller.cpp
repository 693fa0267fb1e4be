/*
 * Decides which locale is in force and replaces the catalog when it changes. Construction, a
 * notifier signal and a system change all go through the same resolution, and an update that
 * yields the locale already held stops there. Otherwise the locale, the catalog and the QML object
 * are all replaced before the signal goes out, so a listener sees them agree.
 */
#include "core/l10n/locale_controller.h"

#include "core/l10n/app_locale_notifier.h"
#include "core/l10n/catalog_object.h"

#include <QLocale>

namespace zeltavo {

QStringList LocaleController::systemUiLanguages() {
    return QLocale::system().uiLanguages();
}

// resolve() runs in the initialiser list and reads _notifier and _systemLocales, so both must stay
// declared before _locale.
LocaleController::LocaleController(AppLocaleNotifier* notifier, SystemLocales systemLocales, QObject* parent)
    : QObject(parent), _notifier(notifier), _systemLocales(std::move(systemLocales)), _locale(resolve()),
      _catalog(lookupAppLocalizations(_locale)), _catalogObject(new CatalogObject(_catalog, this)) {
    if (_notifier)
        connect(_notifier, &AppLocaleNotifier::changed, this, &LocaleController::update);
}

QObject* LocaleController::catalogObject() const {
    return _catalogObject;
}

void LocaleController::systemLocalesChanged() {
    update();
}

AppLocale LocaleController::resolve() const {
    if (_notifier)
        if (const std::optional<AppLocale> chosen = _notifier->state())
            return *chosen;
    // Tags that do not parse are skipped; without any usable one the resolution gets an empty
    // list.
    QList<AppLocale> preferred;
    if (_systemLocales)
        for (const QString& tag : _systemLocales())
            if (const std::optional<AppLocale> locale = AppLocale::parse(tag))
                preferred.append(*locale);
    return resolveAppLocale(preferred, supportedAppLocales());
}

void LocaleController::update() {
    const AppLocale next = resolve();
    if (next == _locale)
        return;
    _locale = next;
    _catalog = lookupAppLocalizations(next);
    // Bindings drop the old object when they are evaluated again on `changed`.
    CatalogObject* old = _catalogObject;
    _catalogObject = new CatalogObject(_catalog, this);
    emit changed();
    old->deleteLater();
}

} // namespace zeltavo
