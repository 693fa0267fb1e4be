/*
 * Holds its own catalog and turns the lookup's empty optional into a plain string for QML.
 */
#include "core/l10n/catalog_object.h"

namespace zeltavo {

CatalogObject::CatalogObject(AppLocalizations catalog, QObject* parent)
    : QObject(parent), _catalog(std::move(catalog)) {}

QString CatalogObject::text(const QString& key, const QVariantList& args) const {
    return _catalog.message(key, args).value_or(key);
}

} // namespace zeltavo
