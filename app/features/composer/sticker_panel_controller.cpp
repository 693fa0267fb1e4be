/*
 * Feeds the sticker panel from the container's sticker catalogue. rootReady() links to the
 * catalogue value and asks it to load; a value change runs rebuild(), which passes a present
 * catalogue on to setCatalog(). That turns the sets into tabs and keeps the cells of all sets in
 * _cells, while the _stickers model holds just the selected set's. setSelectedSet() then swaps the
 * grid from _cells without going back to the catalogue.
 */
#include "features/composer/sticker_panel_controller.h"

#include "core/stickers/sticker_catalog.h"
#include "providers.h"

namespace zeltavo {

namespace {

QString qrc(const QString& path) {
    return QStringLiteral("qrc:/") + path;
}

} // namespace

const std::vector<RowRole<StickerSetTab>>& stickerSetTabRoles() {
    using R = StickerSetTab;
    static const std::vector<RowRole<R>> roles = {
        {"setId", [](const R& r) { return QVariant(r.id); }},
        {"name", [](const R& r) { return QVariant(r.name); }},
        {"picture", [](const R& r) { return QVariant(r.picture); }},
    };
    return roles;
}

const std::vector<RowRole<StickerCell>>& stickerCellRoles() {
    using R = StickerCell;
    static const std::vector<RowRole<R>> roles = {
        {"setId", [](const R& r) { return QVariant(r.setId); }},
        {"stickerId", [](const R& r) { return QVariant(r.id); }},
        {"label", [](const R& r) { return QVariant(r.label); }},
        {"picture", [](const R& r) { return QVariant(r.picture); }},
        {"animated", [](const R& r) { return QVariant(r.animated); }},
    };
    return roles;
}

StickerPanelController::StickerPanelController(QObject* parent) : ScreenController(parent) {}

void StickerPanelController::rootReady() {
    // Dropping the former link first keeps a repeated call from running rebuild() twice per
    // change.
    disconnect(_link);
    Providers* p = providers();
    if (!p)
        return;
    StickerCatalogValue* catalogue = p->stickerCatalog();
    _link = connect(catalogue, &ValueStreamBase::valueChanged, this, &StickerPanelController::rebuild);
    catalogue->ensureLoaded();
    // A catalogue that has already loaded may have nothing more to announce, so its present value
    // is read here too.
    rebuild();
}

void StickerPanelController::rebuild() {
    Providers* p = providers();
    StickerCatalogValue* catalogue = p ? p->stickerCatalog() : nullptr;
    // Until a catalogue is there, the rows and _loaded stay as they are.
    if (!catalogue || !catalogue->hasValue() || !catalogue->value())
        return;
    setCatalog(*catalogue->value());
}

void StickerPanelController::setCatalog(const StickerCatalog& catalogue) {
    QList<StickerSetTab> tabs;
    _cells.clear();
    for (const StickerSet& set : catalogue.sets) {
        QList<StickerCell> cells;
        for (const Sticker& s : set.stickers)
            cells.append({s.setId, s.id, s.label, qrc(s.assetPath()), qrc(s.animAssetPath())});
        tabs.append({set.id, set.name, cells.isEmpty() ? QString() : cells.first().picture});
        _cells.append(cells);
    }
    _sets.applyRows(tabs);
    // With index 3 selected and a new catalogue of 2 sets, the panel falls back to the first set;
    // an empty catalogue also ends at 0, where value() below gives an empty list.
    if (_selected >= tabs.size())
        _selected = 0;
    _stickers.applyRows(_cells.value(_selected));
    if (!_loaded) {
        _loaded = true;
        emit loadedChanged();
    }
    // Sent even when the index is unchanged, since the set at that index, and so selectedSetId,
    // may differ.
    emit selectedSetChanged();
}

void StickerPanelController::setSelectedSet(int index) {
    if (index == _selected || index < 0 || index >= _cells.size())
        return;
    _selected = index;
    // A set's grid of its own: the old cells go, the new ones come in.
    _stickers.applyRows({});
    _stickers.applyRows(_cells.value(_selected));
    emit selectedSetChanged();
}

QString StickerPanelController::selectedSetId() const {
    const auto& rows = _sets.rows();
    return _selected < rows.size() ? rows.at(_selected).id : QString();
}

} // namespace zeltavo
