/*
 * Declares the row types for sticker tabs and cells, the roles and keys that let RowListModel list
 * them, and the controller that fills both models. The controller owns the models and hands out
 * pointers to its own members, so these are valid only as long as it lives. A catalogue fills the
 * tabs and the per-set cells; the selected index then picks which cells the sticker model shows.
 */
#pragma once

#include "data/streams/row_models.h"
#include "features/shell/screen_controller.h"

namespace zeltavo {

class StickerCatalog;

struct StickerSetTab {
    QString id;
    QString name;
    QString picture; // the first sticker's still picture ("qrc:/..."), empty without stickers
    bool operator==(const StickerSetTab&) const = default;
};
struct StickerCell {
    QString setId;
    QString id;
    QString label;
    QString picture; // still
    QString animated;
    bool operator==(const StickerCell&) const = default;
};

const std::vector<RowRole<StickerSetTab>>& stickerSetTabRoles();
const std::vector<RowRole<StickerCell>>& stickerCellRoles();
template <> struct RowTraits<StickerSetTab> : RoleTable<StickerSetTab, stickerSetTabRoles> {
    static const QString& key(const StickerSetTab& row) { return row.id; }
};
template <> struct RowTraits<StickerCell> : RoleTable<StickerCell, stickerCellRoles> {
    // The sticker id alone is the key, without its set id; the model holds one set's stickers at a
    // time.
    static const QString& key(const StickerCell& row) { return row.id; }
};

// The sticker panel: the built-in sets as tabs and the selected set's stickers, empty while
// the catalogue loads.
class StickerPanelController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QAbstractItemModel* sets READ sets CONSTANT)
    Q_PROPERTY(QAbstractItemModel* stickers READ stickers CONSTANT)
    Q_PROPERTY(int selectedSet READ selectedSet WRITE setSelectedSet NOTIFY selectedSetChanged)
    Q_PROPERTY(QString selectedSetId READ selectedSetId NOTIFY selectedSetChanged)

public:
    explicit StickerPanelController(QObject* parent = nullptr);

    bool loaded() const { return _loaded; }
    QAbstractItemModel* sets() { return &_sets; }
    QAbstractItemModel* stickers() { return &_stickers; }
    int selectedSet() const { return _selected; }
    void setSelectedSet(int index);
    QString selectedSetId() const;
    // The sets to show (the container's catalogue once it has loaded).
    void setCatalog(const StickerCatalog& catalogue);

signals:
    void loadedChanged();
    void selectedSetChanged();

protected:
    void rootReady() override;

private:
    void rebuild();

    // Kept so that rootReady() can cut the earlier connection before making a new one.
    QMetaObject::Connection _link;
    // Turns true with the first catalogue, even one without sets, and stays true.
    bool _loaded = false;
    // Index into both the tabs and _cells; it is 0 before a catalogue arrives, when both are
    // empty, so readers check the range.
    int _selected = 0;
    RowListModel<StickerSetTab> _sets;
    RowListModel<StickerCell> _stickers;
    // The cells of all sets in tab order: index n here belongs to tab n.
    QList<QList<StickerCell>> _cells;
};

} // namespace zeltavo
