/*
 * Holds what the input bar is about to send and turns it into one batch of requests to a sender.
 * The setters signal changes and, apart from the reply's, ignore equal values. A send copies the
 * state, clears the bar at once, and then sends photos, the file, the text and the sticker in that
 * order, putting back what failed where there is still a place for it. Converted JPEGs have one
 * owner at a time: the controller's set while they are drafts, the batch while they are being
 * sent.
 */
#include "features/composer/composer_controller.h"

#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "data/chat_repository/chat_repository.h"
#include "features/composer/attachment_rules.h"
#include "features/composer/room_drafts.h"
#include "platform/on_worker.h"
#include "platform/photo_picker.h"
#include "providers.h"

#include <QFile>
#include <QUuid>

// The input bar's state and the send batch. The pickers are in composer_attachments.cpp.

namespace zeltavo {

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// The table is built once. The local path is also offered as a file URL, the form QML image
// sources take.
const std::vector<RowRole<ImageDraft>>& imageDraftRoles() {
    using R = ImageDraft;
    static const std::vector<RowRole<R>> roles = {
        {"clientMsgId", [](const R& r) { return QVariant(r.clientMsgId); }},
        {"path", [](const R& r) { return QVariant(r.path); }},
        {"fileUrl", [](const R& r) { return QVariant(QUrl::fromLocalFile(r.path)); }},
    };
    return roles;
}

void ComposerController::Snackbar::show(const std::function<QString(const AppLocalizations&)>& text) const {
    if (!root || !root->navigator())
        return;
    // The text is made at the moment of showing, so it comes from the catalog of the locale active
    // then.
    root->navigator()->showSnack(text(root->providers().locale().catalog()));
}

ComposerController::ComposerController(QObject* parent) : ScreenController(parent) {}

// Photos of a running batch have left the set by then, so they are not deleted under an upload.
ComposerController::~ComposerController() {
    // Photos converted for drafts that were never sent.
    for (const QString& path : std::as_const(_converted))
        QFile::remove(path);
}

void ComposerController::setRoomId(const QString& roomId) {
    if (_roomId == roomId)
        return;
    _roomId = roomId;
    emit roomIdChanged();
}

void ComposerController::setText(const QString& text) {
    if (_text == text)
        return;
    _text = text;
    emit textChanged();
}

// Signals even when the same message is chosen again, unlike the other setters.
void ComposerController::setReplyTo(qint64 seq, const QString& previewText) {
    _replyToSeq = seq;
    _replyText = previewText;
    emit replyChanged();
}

void ComposerController::clearReply() {
    if (!_replyToSeq)
        return;
    _replyToSeq.reset();
    _replyText.clear();
    emit replyChanged();
}

// An empty optional clears the pick, and clearing twice signals once.
void ComposerController::setSticker(std::optional<StickerPick> sticker) {
    if (_sticker == sticker)
        return;
    _sticker = std::move(sticker);
    emit stickerChanged();
}

void ComposerController::previewStickerPick(const QString& setId, const QString& id, const QString& label) {
    setSticker(StickerPick{setId, id, label});
}

void ComposerController::clearSticker() {
    setSticker(std::nullopt);
}

void ComposerController::setStickerPanelOpen(bool open) {
    if (_stickerPanelOpen == open)
        return;
    _stickerPanelOpen = open;
    emit stickerPanelChanged();
}

// Field and panel take turns. On opening, the field is asked to give up focus first, because
// fieldFocused closes the panel.
void ComposerController::toggleStickerPanel() {
    if (_stickerPanelOpen) {
        setStickerPanelOpen(false);
        emit focusFieldRequested(true);
    } else {
        emit focusFieldRequested(false);
        setStickerPanelOpen(true);
    }
}

void ComposerController::fieldFocused() {
    setStickerPanelOpen(false);
}

void ComposerController::setImageDrafts(QList<ImageDraft> drafts) {
    if (drafts == _imageDrafts.rows())
        return;
    _imageDrafts.applyRows(drafts);
    emit draftsChanged();
}

// Draft and id are compared and stored together: the same file under a new id counts as a change.
void ComposerController::setFileDraft(std::optional<FileDraft> draft, QString id) {
    if (draft == _fileDraft && id == _fileDraftId)
        return;
    _fileDraft = std::move(draft);
    _fileDraftId = std::move(id);
    emit draftsChanged();
}

void ComposerController::dropConverted(const QString& path) {
    // Only a path found in the set is deleted, so the user's own files are left alone and a second
    // call for the same path does nothing.
    if (_converted.remove(path))
        QFile::remove(path);
}

void ComposerController::removeImageDraft(const QString& clientMsgId) {
    // Drafts stay as they are while a batch with attachments runs.
    if (sendingImage())
        return;
    QList<ImageDraft> drafts = _imageDrafts.rows();
    for (qsizetype i = 0; i < drafts.size(); ++i) {
        if (drafts.at(i).clientMsgId == clientMsgId) {
            // The path is copied out before the list is moved away; the return below keeps the
            // loop from using the moved list.
            const QString path = drafts.takeAt(i).path;
            setImageDrafts(std::move(drafts));
            dropConverted(path);
            return;
        }
    }
}

void ComposerController::clearDrafts() {
    if (sendingImage())
        return;
    // This copy outlives the clearing below, which empties the rows the paths come from.
    const QList<ImageDraft> dropped = _imageDrafts.rows();
    setImageDrafts({});
    setFileDraft(std::nullopt, {});
    for (const ImageDraft& draft : dropped)
        dropConverted(draft.path);
}

void ComposerController::snack(QString (AppLocalizations::*text)() const) const {
    snackbar().show([text](const AppLocalizations& l) { return (l.*text)(); });
}

std::shared_ptr<ComposerSender> ComposerController::sender() const {
    // A sender from the hooks takes precedence. Without one and without providers the result is
    // null, and callers then leave the input untouched.
    if (_hooks.sender)
        return _hooks.sender();
    const Providers* p = providers();
    return p ? repositorySender(p->repo()) : nullptr;
}

void ComposerController::sendNow() {
    auto sending = send();
    Q_UNUSED(sending);
}

QCoro::Task<> ComposerController::send() {
    // Everything the batch needs is copied before the first wait, because the user can type, pick
    // or change the room while it runs. The text is trimmed, so blanks alone count as nothing to
    // send.
    const Turn life = lifeTurn();
    const QString text = _text.trimmed();
    const std::optional<StickerPick> sticker = _sticker;
    const QList<ImageDraft> images = _imageDrafts.rows();
    const std::optional<FileDraft> file = _fileDraft;
    const QString fileId = _fileDraftId;
    if (text.isEmpty() && !sticker && images.isEmpty() && !file)
        co_return;
    const std::shared_ptr<ComposerSender> out = sender();
    if (!out)
        co_return; // nothing is cleared
    const Snackbar host = snackbar();
    const QString roomId = _roomId;
    const std::optional<qint64> replySeq = _replyToSeq;
    const QString replyPreview = _replyText;

    if (!text.isEmpty())
        setText({});
    RoomDrafts::remove(roomId);
    // The reply travels with the text only. A batch of just photos or a sticker leaves it in place
    // for the next text.
    if (!text.isEmpty())
        clearReply();
    setSticker(std::nullopt);
    setImageDrafts({});
    setFileDraft(std::nullopt, {});
    const bool attachments = !images.isEmpty() || file.has_value();
    // The batch owns its converted photos from here on.
    QSet<QString> converted;
    // Leaving the controller's set keeps dropConverted and the destructor from deleting a file
    // that is still being sent.
    for (const ImageDraft& draft : images)
        if (_converted.remove(draft.path))
            converted.insert(draft.path);
    if (attachments) {
        // A count rather than a flag, because a second batch can start while the first still runs;
        // one ending must not hide the other.
        ++_sendingCount;
        emit sendingChanged();
    }
    emit scrollToLatestRequested();

    int failed = 0;
    // One at a time, so photos are requested in the order of the drafts. A failure is counted and
    // the next photo still goes.
    for (const ImageDraft& draft : images) {
        auto sending = sendOneImage(out, roomId, draft, converted.contains(draft.path));
        const bool sent = co_await std::move(sending);
        if (!sent)
            ++failed;
    }
    if (failed > 0) {
        const qint64 total = images.size();
        host.show([failed, total](const AppLocalizations& l) {
            // One photo of one gets the plain message; 2 failed out of 5 passes 2 and 5 to the
            // partial one.
            return total == 1 ? l.imageSendFailed() : l.imageSendPartialFailed(failed, total);
        });
    }
    if (file) {
        auto sending = sendOneFile(out, roomId, *file, fileId, host);
        co_await std::move(sending);
    }
    // The count drops before the text is sent, so it covers attachments alone.
    if (attachments && life.current()) {
        --_sendingCount;
        emit sendingChanged();
    }

    bool textFailed = false;
    bool stickerFailed = false;
    // Failed attachments do not hold the text back.
    if (!text.isEmpty()) {
        try {
            auto sending = out->sendText(roomId, text, replySeq);
            co_await std::move(sending);
        } catch (...) {
            // Not queued: the text goes back rather than being lost.
            textFailed = true;
        }
    }
    // After a failed text the sticker is not sent either; both return to the input together.
    if (sticker && !textFailed) {
        try {
            auto sending = out->sendSticker(roomId, sticker->setId, sticker->id);
            co_await std::move(sending);
        } catch (...) {
            stickerFailed = true;
        }
    }
    if (!life.current())
        co_return;
    if (textFailed) {
        // Text typed meanwhile is kept below the returned one: "hello" failing after "bye" was
        // typed gives "hello", a line break and "bye".
        setText(_text.isEmpty() ? text : text + QLatin1Char('\n') + _text);
        // A reply chosen since then is not overwritten.
        if (replySeq && !_replyToSeq)
            setReplyTo(*replySeq, replyPreview);
    }
    // Covers both a sticker that failed and one held back by the text, unless a new one was picked
    // meanwhile.
    if ((textFailed || stickerFailed) && sticker && !_sticker)
        setSticker(sticker);
}

// Answers whether the photo was sent. Measuring and sending share one try block, so a throw from
// either counts as a failed send.
QCoro::Task<bool> ComposerController::sendOneImage(std::shared_ptr<ComposerSender> sender, QString roomId,
                                                   ImageDraft draft, bool converted) {
    const Turn life = lifeTurn();
    try {
        const QString path = draft.path;
        auto measuring = onWorker([path] { return pictureSize(path); });
        const QSize size = co_await std::move(measuring);
        auto sending = sender->sendImage(roomId, draft.path, size.width(), size.height(), draft.clientMsgId);
        co_await std::move(sending);
        // Once sent, a converted JPEG has no further use; a picture picked as it is stays on disk.
        if (converted)
            QFile::remove(draft.path);
        co_return true;
    } catch (...) {
    }
    // The turn is asked first, so members are not read once it is over. A file draft or a full
    // list also leaves no place for the photo.
    const bool back = life.current() && !_fileDraft && _imageDrafts.rows().size() < imageDraftLimit;
    if (back) {
        QList<ImageDraft> drafts = _imageDrafts.rows();
        if (draft.clientMsgId.isEmpty())
            draft.clientMsgId = newId();
        // It returns at the end of the list with its old id, so another attempt carries the same
        // one.
        drafts.append(draft);
        setImageDrafts(std::move(drafts));
        // Ownership goes back to the controller along with the draft.
        if (converted)
            _converted.insert(draft.path);
    } else if (converted) {
        // Without a draft to return to, the JPEG would have no owner left.
        QFile::remove(draft.path);
    }
    co_return false;
}

QCoro::Task<> ComposerController::sendOneFile(std::shared_ptr<ComposerSender> sender, QString roomId,
                                              FileDraft draft, QString id, Snackbar host) {
    const Turn life = lifeTurn();
    try {
        auto sending = sender->sendFile(roomId, draft.path, id, draft.mime, draft.name, draft.size);
        co_await std::move(sending);
        co_return;
    } catch (...) {
    }
    if (!life.current())
        co_return;
    // The file returns under its old id only if nothing else was attached meanwhile; the message
    // appears either way.
    if (!_fileDraft && _imageDrafts.rows().isEmpty())
        setFileDraft(draft, id);
    host.show([](const AppLocalizations& l) { return l.fileSendFailed(); });
}

void ComposerController::sendStickerNow() {
    auto sending = sendSticker();
    Q_UNUSED(sending);
}

// Sends the picked sticker alone, leaving text, reply and drafts as they are. The pick is cleared
// only once a sender is found.
QCoro::Task<> ComposerController::sendSticker() {
    const std::optional<StickerPick> sticker = _sticker;
    if (!sticker)
        co_return;
    const std::shared_ptr<ComposerSender> out = sender();
    if (!out)
        co_return;
    setSticker(std::nullopt);
    emit scrollToLatestRequested();
    try {
        auto sending = out->sendSticker(_roomId, sticker->setId, sticker->id);
        co_await std::move(sending);
    } catch (...) {
        // Neither shown nor restored.
    }
}

// True means the key was used up here. Other keys and the repeats of a held Enter are left to the
// field.
bool ComposerController::handleKey(int key, int modifiers, bool autoRepeat, int selectionStart,
                                   int selectionEnd) {
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || autoRepeat)
        return false;
    if (!(modifiers & Qt::ShiftModifier)) {
        sendNow();
        // Asks for focus again so typing can go on after sending.
        emit focusFieldRequested(true);
        return true;
    }
    // A selection made backwards has its start after its end. In "abcd" with start 3 and end 1,
    // the range 1 to 3 becomes a line break, giving "a", break, "d" and the caret at 2.
    const int from = std::min(selectionStart, selectionEnd);
    const int to = std::max(selectionStart, selectionEnd);
    // Positions outside the stored text would cut it wrongly, so the key is handed back unused.
    if (from < 0 || to > _text.size())
        return false;
    setText(_text.left(from) + QLatin1Char('\n') + _text.mid(to));
    emit caretRequested(from + 1);
    return true;
}

} // namespace zeltavo
