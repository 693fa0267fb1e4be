#pragma once

#include "data/streams/row_models.h"
#include "features/composer/composer_sender.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class FilePicker;
class ImagePicker;

// A photo waiting in the composer, with the client message id it will be sent under.
struct ImageDraft {
    QString path;
    QString clientMsgId;
    bool operator==(const ImageDraft&) const = default;
};

struct FileDraft {
    QString mime;
    QString name;
    QString path;
    qint64 size = 0;
    bool operator==(const FileDraft&) const = default;
};

struct StickerPick {
    QString setId;
    QString id;
    QString label;
    bool operator==(const StickerPick&) const = default;
};

const std::vector<RowRole<ImageDraft>>& imageDraftRoles();
template <> struct RowTraits<ImageDraft> : RoleTable<ImageDraft, imageDraftRoles> {
    static const QString& key(const ImageDraft& row) { return row.clientMsgId; }
};
using ImageDraftsModel = RowListModel<ImageDraft>;

// The room screen's input bar: the text, the reply target, the photo or file drafts, the
// previewed sticker, and sending all of it. Batches with attachments run side by side; each
// works on its own snapshot.
class ComposerController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool hasReply READ hasReply NOTIFY replyChanged)
    // The reply target's one-line text (the banner puts it into its prefix).
    Q_PROPERTY(QString replyPreview READ replyPreview NOTIFY replyChanged)
    Q_PROPERTY(QAbstractItemModel* imageDrafts READ imageDraftsModel CONSTANT)
    Q_PROPERTY(int imageDraftCount READ imageDraftCount NOTIFY draftsChanged)
    Q_PROPERTY(bool hasFileDraft READ hasFileDraft NOTIFY draftsChanged)
    Q_PROPERTY(QString fileDraftName READ fileDraftName NOTIFY draftsChanged)
    Q_PROPERTY(bool sendingImage READ sendingImage NOTIFY sendingChanged)
    Q_PROPERTY(bool hasSticker READ hasSticker NOTIFY stickerChanged)
    Q_PROPERTY(QString stickerSet READ stickerSet NOTIFY stickerChanged)
    Q_PROPERTY(QString stickerId READ stickerId NOTIFY stickerChanged)
    Q_PROPERTY(QString stickerLabel READ stickerLabel NOTIFY stickerChanged)
    Q_PROPERTY(bool stickerPanelOpen READ stickerPanelOpen NOTIFY stickerPanelChanged)

public:
    struct Hooks {
        // What the batch sends through; none: the current repository's calls.
        std::function<std::shared_ptr<ComposerSender>()> sender;
        // Pickers; none: the root's.
        std::shared_ptr<ImagePicker> imagePicker;
        std::shared_ptr<FilePicker> filePicker;
        // Where converted photos go; empty: the platform's private temporary folder.
        QString temporaryDir;
    };

    explicit ComposerController(QObject* parent = nullptr);
    ~ComposerController() override;

    void setHooksForTesting(Hooks hooks) { _hooks = std::move(hooks); }

    QString roomId() const { return _roomId; }
    void setRoomId(const QString& roomId);
    QString text() const { return _text; }
    void setText(const QString& text);
    bool hasReply() const { return _replyToSeq.has_value(); }
    QString replyPreview() const { return _replyText; }
    std::optional<qint64> replyToSeq() const { return _replyToSeq; }
    QAbstractItemModel* imageDraftsModel() { return &_imageDrafts; }
    const QList<ImageDraft>& imageDrafts() const { return _imageDrafts.rows(); }
    int imageDraftCount() const { return int(_imageDrafts.rows().size()); }
    const std::optional<FileDraft>& fileDraft() const { return _fileDraft; }
    const QString& fileDraftId() const { return _fileDraftId; }
    bool hasFileDraft() const { return _fileDraft.has_value(); }
    QString fileDraftName() const { return _fileDraft ? _fileDraft->name : QString(); }
    bool sendingImage() const { return _sendingCount > 0; }
    const std::optional<StickerPick>& previewSticker() const { return _sticker; }
    bool hasSticker() const { return _sticker.has_value(); }
    QString stickerSet() const { return _sticker ? _sticker->setId : QString(); }
    QString stickerId() const { return _sticker ? _sticker->id : QString(); }
    QString stickerLabel() const { return _sticker ? _sticker->label : QString(); }
    bool stickerPanelOpen() const { return _stickerPanelOpen; }

    // The reply banner's target: its sequence and the one-line text it shows.
    Q_INVOKABLE void setReplyTo(qint64 seq, const QString& previewText);
    Q_INVOKABLE void clearReply();
    Q_INVOKABLE void previewStickerPick(const QString& setId, const QString& id, const QString& label);
    Q_INVOKABLE void clearSticker();
    // The sticker button: the panel opens (the field loses the focus) or closes (it gets it).
    Q_INVOKABLE void toggleStickerPanel();
    // The text field got the focus: an open panel closes.
    Q_INVOKABLE void fieldFocused();
    Q_INVOKABLE void removeImageDraft(const QString& clientMsgId);
    Q_INVOKABLE void clearDrafts();

    // Sends what the bar holds: photos, then the file, then the text, then the sticker.
    QCoro::Task<> send();
    Q_INVOKABLE void sendNow();
    // The previewed sticker alone, at once (a tap on the preview); never restored.
    QCoro::Task<> sendSticker();
    Q_INVOKABLE void sendStickerNow();
    // Enter on key-down: true when the field should not see the key. The QML field passes its
    // selection so Shift+Enter can put a line break over it.
    Q_INVOKABLE bool handleKey(int key, int modifiers, bool autoRepeat, int selectionStart, int selectionEnd);

    // The pickers.
    Q_INVOKABLE void pickAttachment();
    QCoro::Task<> pickImages();
    Q_INVOKABLE void pickImagesNow();
    QCoro::Task<> pickFile();
    Q_INVOKABLE void pickFileNow();
    // What the two pickers do with their answer (the file chooser's path; the photos' paths).
    QCoro::Task<> addPickedImages(QStringList picked, int room);
    QCoro::Task<> addPickedFile(QString path);

    // Built once for each held photo: path → MD5 hex.
    const QHash<QString, QString>& digestCache() const { return _digestCache; }

signals:
    void roomIdChanged();
    void textChanged();
    void replyChanged();
    void draftsChanged();
    void sendingChanged();
    void stickerChanged();
    void stickerPanelChanged();
    // The list should go to its newest item.
    void scrollToLatestRequested();
    // The text field should take the focus (true) or give it up (false); where a line break
    // went in, the caret's new place.
    void focusFieldRequested(bool focus);
    void caretRequested(int position);

private:
    // Taken when a batch starts, so its failures show even after the screen has gone.
    struct Snackbar {
        QPointer<RootController> root;
        void show(const std::function<QString(const AppLocalizations&)>& text) const;
    };

    std::shared_ptr<ComposerSender> sender() const;
    Snackbar snackbar() const { return Snackbar{QPointer<RootController>(root())}; }
    void snack(QString (AppLocalizations::*text)() const) const;
    QCoro::Task<bool> sendOneImage(std::shared_ptr<ComposerSender> sender, QString roomId, ImageDraft draft,
                                   bool converted);
    QCoro::Task<> sendOneFile(std::shared_ptr<ComposerSender> sender, QString roomId, FileDraft draft,
                              QString id, Snackbar host);
    // A converted photo that left the composer for good.
    void dropConverted(const QString& path);
    void setImageDrafts(QList<ImageDraft> drafts);
    void setFileDraft(std::optional<FileDraft> draft, QString id);
    void setSticker(std::optional<StickerPick> sticker);
    void setStickerPanelOpen(bool open);
    QString temporaryDir() const;
    QCoro::Task<QStringList> dedupAgainstDrafts(QStringList picked);
    QCoro::Task<std::optional<QString>> convertHeic(QString path);
    // The picked pictures the app can read, in order, HEIC and HEIF converted (the copies are
    // the composer's own); the others are left out.
    QCoro::Task<QStringList> takeInPictures(QStringList picked);

    Hooks _hooks;
    QString _roomId;
    QString _text;
    std::optional<qint64> _replyToSeq;
    QString _replyText;
    ImageDraftsModel _imageDrafts;
    std::optional<FileDraft> _fileDraft;
    QString _fileDraftId;
    int _sendingCount = 0;
    std::optional<StickerPick> _sticker;
    bool _stickerPanelOpen = false;
    QHash<QString, QString> _digestCache;
    // Converted photos of this screen, removed once sent, failed or dropped.
    QSet<QString> _converted;
};

} // namespace zeltavo
