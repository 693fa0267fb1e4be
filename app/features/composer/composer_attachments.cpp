/*
 * Runs the picks from the chooser sheet to the composer's drafts. Picked paths are checked or
 * converted on a worker, compared by digest with the drafts already there, and then stored as
 * either photos or one file, each replacing the other. Conversions write JPEGs that the controller
 * tracks in its converted set, and a path that does not become a draft goes through dropConverted
 * so its JPEG is deleted. Since drafts can change during a wait, the flows take a life turn at the
 * start, ask it before touching members again, and read the draft rows anew.
 */
#include "core/l10n/app_localizations.h"
#include "features/composer/attachment_rules.h"
#include "features/composer/composer_controller.h"
#include "features/shell/root_controller.h"
#include "platform/directories.h"
#include "platform/file_names.h"
#include "platform/heic_converter.h"
#include "platform/media_pickers.h"
#include "platform/on_worker.h"
#include "platform/photo_picker.h"
#include "providers.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

// The composer's pickers: the attachment sheet, photos, one file, HEIC conversion and the
// de-duplication of photos by their bytes' MD5.

namespace zeltavo {

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

void ComposerController::pickAttachment() {
    Navigator* nav = navigator();
    if (!nav)
        return;
    // The pointers are parameters, not captures: parameters are kept in the coroutine's frame,
    // while captures would end with the lambda object at the end of this statement. QPointer turns
    // null when its object is destroyed.
    auto choosing = [](QPointer<ComposerController> self, QPointer<Navigator> nav) -> QCoro::Task<> {
        auto opening = nav->openSheet(QStringLiteral("AttachmentSheet"));
        const QVariant choice = co_await std::move(opening);
        // The composer may be gone by the time the sheet answers. An answer other than the two
        // below, such as a dismissed sheet's empty one, starts nothing.
        if (!self)
            co_return;
        if (choice.toString() == QLatin1String("photo"))
            self->pickImagesNow();
        else if (choice.toString() == QLatin1String("file"))
            self->pickFileNow();
    }(this, nav);
    Q_UNUSED(choosing);
}

void ComposerController::pickImagesNow() {
    if (sendingImage())
        return;
    auto picking = pickImages();
    Q_UNUSED(picking);
}

void ComposerController::pickFileNow() {
    auto picking = pickFile();
    Q_UNUSED(picking);
}

QString ComposerController::temporaryDir() const {
    // The hook's folder wins. Without it and without providers the result is empty, which
    // convertHeic takes as a failed conversion.
    if (!_hooks.temporaryDir.isEmpty())
        return _hooks.temporaryDir;
    const Providers* p = providers();
    return p && p->directories() ? p->directories()->temporary() : QString();
}

QCoro::Task<> ComposerController::pickImages() {
    const Turn life = lifeTurn();
    const int held = imageDraftCount();
    if (held >= imageDraftLimit) {
        snack(&AppLocalizations::imageLimitReached);
        co_return;
    }
    std::shared_ptr<ImagePicker> picker = _hooks.imagePicker;
    if (!picker && root())
        picker = root()->imagePicker();
    if (!picker)
        co_return;
    // The room left is fixed before the picker opens: 7 drafts held out of 10 leave room for 3.
    const int room = imageDraftLimit - held;
    auto picking = picker->pickImages(room, 95);
    QStringList picked = co_await std::move(picking);
    // An empty pick ends silently, with no message.
    if (!life.current() || picked.isEmpty())
        co_return;
    auto adding = addPickedImages(std::move(picked), room);
    co_await std::move(adding);
}

QCoro::Task<> ComposerController::addPickedImages(QStringList picked, int room) {
    const Turn life = lifeTurn();
    // A picker may return more than it was asked for, so the surplus is cut here: 5 paths with
    // room for 3 keep the first 3. The lower bound of 0 keeps first() valid for a negative room.
    if (picked.size() > room) {
        picked = picked.first(std::max(room, 0));
        snack(&AppLocalizations::imageLimitReached);
    }
    if (picked.isEmpty())
        co_return;
    auto taking = takeInPictures(picked);
    const QStringList taken = co_await std::move(taking);
    if (!life.current())
        co_return;
    // Unreadable pictures and failed conversions are simply absent from the result, so a shorter
    // list is the sign that something was refused. The rest still goes on.
    if (taken.size() < picked.size())
        snack(&AppLocalizations::fileTypeUnsupported);
    if (taken.isEmpty())
        co_return;
    auto checking = dedupAgainstDrafts(taken);
    const QStringList fresh = co_await std::move(checking);
    if (!life.current())
        co_return;
    // Skipped duplicates may be fresh JPEGs from a conversion, which no draft will own. For the
    // user's own files dropConverted does nothing.
    for (const QString& path : taken)
        if (!fresh.contains(path))
            dropConverted(path);
    if (fresh.size() < taken.size())
        snack(&AppLocalizations::duplicateImagesSkipped);
    if (fresh.isEmpty())
        co_return;
    // Read now rather than before the waits, because a failed send can put photos back meanwhile.
    // If 7 drafts have become 9, only the first of 3 fresh photos fits and the other two are
    // dropped.
    QList<ImageDraft> drafts = _imageDrafts.rows();
    for (const QString& path : fresh) {
        if (drafts.size() < imageDraftLimit) // drafts that came back meanwhile count too
            drafts.append(ImageDraft{path, newId()});
        else
            dropConverted(path);
    }
    // Photos and a file draft exclude each other, so the file goes before the photos are set.
    setFileDraft(std::nullopt, {});
    setImageDrafts(std::move(drafts));
}

QCoro::Task<QStringList> ComposerController::takeInPictures(QStringList picked) {
    const Turn life = lifeTurn();
    // Pictures the app reads as they are; HEIC and HEIF become JPEGs of the app's temporary folder.
    QStringList plain;
    for (const QString& path : picked)
        if (!isHeicName(path))
            plain.append(path);
    // The worker gets its own copy of the paths and hands back a set, so it never touches the
    // controller's members.
    auto checking = onWorker([plain] {
        QSet<QString> readable;
        for (const QString& path : plain) {
            try {
                checkPicture(path);
                readable.insert(path);
            } catch (const PictureUnreadable&) {
            }
        }
        return readable;
    });
    const QSet<QString> readable = co_await std::move(checking);
    QStringList taken;
    // A second pass over the original list keeps the picked order even when plain and HEIC
    // pictures are mixed. Conversions run one after another, each awaited before the next path is
    // looked at.
    for (const QString& path : picked) {
        if (!life.current())
            co_return QStringList();
        if (!isHeicName(path)) {
            if (readable.contains(path))
                taken.append(path);
            continue;
        }
        auto converting = convertHeic(path);
        const std::optional<QString> jpeg = co_await std::move(converting);
        if (jpeg)
            taken.append(*jpeg);
    }
    co_return taken;
}

QCoro::Task<QStringList> ComposerController::dedupAgainstDrafts(QStringList picked) {
    const Turn life = lifeTurn();
    QStringList held;
    for (const ImageDraft& draft : _imageDrafts.rows())
        held.append(draft.path);
    // Only paths without a cached digest are hashed, and a path listed twice is hashed once.
    QStringList missing;
    for (const QString& path : held + picked)
        if (!_digestCache.contains(path) && !missing.contains(path))
            missing.append(path);
    auto hashing = onWorker([missing] {
        QHash<QString, QString> digests;
        for (const QString& path : missing)
            digests.insert(path, fileMd5Hex(path));
        return digests;
    });
    const QHash<QString, QString> digests = co_await std::move(hashing);
    if (!life.current())
        co_return QStringList();
    // Empty digests are not cached, so a file that could not be read is tried again next time.
    for (auto it = digests.cbegin(); it != digests.cend(); ++it)
        if (!it.value().isEmpty())
            _digestCache.insert(it.key(), it.value());
    // Asks the cache first and this round's results second; a path that failed to hash ends up
    // with an empty digest, which newByDigest keeps.
    const auto digestOf = [this, &digests](const QString& path) {
        return _digestCache.value(path, digests.value(path));
    };
    QSet<QString> heldDigests;
    // Empty digests stay out of the held set, since they say nothing about a file's contents.
    for (const QString& path : held)
        if (const QString d = digestOf(path); !d.isEmpty())
            heldDigests.insert(d);
    QStringList fresh = newByDigest(picked, heldDigests, digestOf);
    co_return fresh;
}

QCoro::Task<std::optional<QString>> ComposerController::convertHeic(QString path) {
    const Turn life = lifeTurn();
    const QString dir = temporaryDir();
    if (dir.isEmpty())
        co_return std::nullopt;
    // A new id in the name keeps two conversions of the same picture from writing to one file.
    const QString target = dir + QStringLiteral("/heic-") + newId() + QStringLiteral(".jpg");
    auto converting = onWorker([path, target] { return convertHeicToJpeg(path, target, 92); });
    const bool ok = co_await std::move(converting);
    if (!ok)
        co_return std::nullopt;
    // Once the turn is over nobody would track the new JPEG, so it is deleted here instead of
    // being registered.
    if (!life.current()) {
        QFile::remove(target);
        co_return std::nullopt;
    }
    // From here the controller owns the file: dropConverted, the send batch or the destructor
    // removes it.
    _converted.insert(target);
    co_return target;
}

QCoro::Task<> ComposerController::pickFile() {
    const Turn life = lifeTurn();
    std::shared_ptr<FilePicker> picker = _hooks.filePicker;
    if (!picker && root())
        picker = root()->filePicker();
    if (!picker)
        co_return;
    auto picking = picker->pickFile();
    const std::optional<QString> path = co_await std::move(picking);
    if (!life.current() || !path)
        co_return;
    auto adding = addPickedFile(*path);
    co_await std::move(adding);
}

QCoro::Task<> ComposerController::addPickedFile(QString path) {
    const Turn life = lifeTurn();
    // Taken before a conversion can replace the path, so the draft's name is the picked one and
    // not a temporary one.
    const QString pickedName = QFileInfo(path).fileName();
    QString ext = attachmentExtension(pickedName);
    AttachmentKind kind = attachmentKindOf(ext);
    if (kind == AttachmentKind::heic) {
        // The source is measured before the costly conversion; the resulting JPEG is measured
        // again below as a picture of its own. The limit is 24,995,904 bytes, and a file of
        // exactly that length passes.
        if (QFileInfo(path).size() > attachmentByteLimit) {
            snack(&AppLocalizations::fileTooLarge);
            co_return;
        }
        auto converting = convertHeic(path);
        const std::optional<QString> jpeg = co_await std::move(converting);
        if (!life.current())
            co_return;
        if (!jpeg) {
            snack(&AppLocalizations::fileTypeUnsupported);
            co_return;
        }
        // From here the converted picture follows the same path as one picked as JPEG.
        path = *jpeg;
        ext = QStringLiteral("jpg");
        kind = AttachmentKind::image;
    }
    if (kind == AttachmentKind::image) {
        // Checked before reading and hashing to spare that work when the list is full, and once
        // more after the waits.
        if (imageDraftCount() >= imageDraftLimit) {
            snack(&AppLocalizations::imageLimitReached);
            dropConverted(path);
            co_return;
        }
        if (QFileInfo(path).size() > attachmentByteLimit) {
            snack(&AppLocalizations::fileTooLarge);
            dropConverted(path);
            co_return;
        }
        // A path in the converted set was just written by the converter, so only pictures picked
        // as they are need the reading check.
        if (!_converted.contains(path)) {
            auto reading = onWorker([path] {
                try {
                    checkPicture(path);
                    return true;
                } catch (const PictureUnreadable&) {
                    return false;
                }
            });
            const bool readable = co_await std::move(reading);
            if (!life.current())
                co_return;
            if (!readable) {
                snack(&AppLocalizations::fileTypeUnsupported);
                co_return;
            }
        }
        auto checking = dedupAgainstDrafts({path});
        const QStringList fresh = co_await std::move(checking);
        if (!life.current())
            co_return;
        // A duplicate is reported ahead of a full list when both hold, because the message is
        // chosen by the empty result first.
        if (fresh.isEmpty() || imageDraftCount() >= imageDraftLimit) {
            snack(fresh.isEmpty() ? &AppLocalizations::duplicateImagesSkipped
                                  : &AppLocalizations::imageLimitReached);
            dropConverted(path);
            co_return;
        }
        QList<ImageDraft> drafts = _imageDrafts.rows();
        drafts.append(ImageDraft{path, newId()});
        setFileDraft(std::nullopt, {});
        setImageDrafts(std::move(drafts));
        co_return;
    }
    const QString mime = attachmentMimeOf(ext);
    // Pictures have returned by now, so an empty type here means an unsupported extension.
    if (mime.isEmpty()) {
        snack(&AppLocalizations::fileTypeUnsupported);
        co_return;
    }
    const qint64 size = QFileInfo(path).size();
    if (size > attachmentByteLimit) {
        snack(&AppLocalizations::fileTooLarge);
        co_return;
    }
    // The rows are copied before they are cleared, because their paths are still needed to delete
    // converted JPEGs and their number for the message.
    const QList<ImageDraft> dropped = _imageDrafts.rows();
    setImageDrafts({});
    setFileDraft(FileDraft{mime, sanitizeFileName(pickedName, QLatin1Char('.') + ext), path, size}, newId());
    for (const ImageDraft& draft : dropped)
        dropConverted(draft.path);
    // The user is told only when photos were really displaced.
    if (!dropped.isEmpty()) {
        const qint64 count = dropped.size();
        snackbar().show([count](const AppLocalizations& l) { return l.photoDraftsReplacedByFile(count); });
    }
}

} // namespace zeltavo
