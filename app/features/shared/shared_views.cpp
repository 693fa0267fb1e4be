/*
 * Works out an avatar's fallback letter and an invite lifetime's label in free functions, which
 * the SharedViews methods forward to for QML.
 */
#include "features/shared/shared_views.h"

#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"

#include <QTextBoundaryFinder>

namespace zeltavo {

QString avatarLetter(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // Counted in UTF-16 units from the start, so an emoji stored as a surrogate pair gives 2 and
    // is kept whole.
    const qsizetype end = graphemes.toNextBoundary();
    return end > 0 ? name.left(end) : name;
}

QString inviteTtlLabel(int days, const AppLocalizations& catalog) {
    return days == 1 ? catalog.ttlHours24() : catalog.ttlDays(days);
}

QString SharedViews::avatarLetter(const QString& name) const {
    return zeltavo::avatarLetter(name);
}

QString SharedViews::inviteTtlLabel(int days, QObject* catalog) const {
    const auto* object = qobject_cast<CatalogObject*>(catalog);
    // A null or unrelated object fails the cast and gives an empty label.
    return object ? zeltavo::inviteTtlLabel(days, object->catalog()) : QString();
}

} // namespace zeltavo
