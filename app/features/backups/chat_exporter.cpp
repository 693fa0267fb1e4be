/*
 * Builds a ZIP of the stored conversations and hands it to a save dialog. exportVia drives the
 * run: stage collects the entries in memory, renders each room's transcript on a worker and writes
 * the file, then the dialog saves it and the staged copy is removed. Room names pass through
 * exportRoomFileName, which shares one set of used names across the run so that entries stay
 * distinct. ZipArchive wraps the libzip handle, which refers to the entry bytes until it is
 * closed.
 */
#include "features/backups/chat_exporter.h"

#include "data/archive/chat_archive.h"
#include "data/db/app_database.h"
#include "platform/error.h"
#include "platform/export_save_dialog.h"
#include "platform/on_worker.h"

#include <QDir>
#include <QFile>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <zip.h>

#include <exception>
#include <list>
#include <vector>

namespace zeltavo {

namespace {

bool forbiddenInFileName(QChar c) {
    switch (c.unicode()) {
    case u'/':
    case u'\\':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return c.unicode() < 0x20;
    }
}

qsizetype utf8Size(QStringView text) {
    return text.toUtf8().size();
}

// The longest start of `base` that, followed by `suffix`, fits the limit.
QString fitted(const QString& base, const QString& suffix) {
    // The suffix is paid for first, so it is never cut: " (a1b2c3d4)" takes 11 bytes and leaves
    // 189 of 200 for the base. Trimming comes after the cut because the cut can end on a space.
    const QString clipped = clipToUtf8Bytes(base, exportRoomFileNameMaxBytes - utf8Size(suffix));
    return clipped.trimmed() + suffix;
}

// Owns one libzip handle. Entries are only registered by add and written by close; a handle that
// was not closed is discarded, so an exception on the way writes no archive.
class ZipArchive {
public:
    explicit ZipArchive(const QString& path) {
        int error = 0;
        // ZIP_EXCL makes opening fail when the path already exists, so an existing file is not
        // added to.
        _zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
        if (!_zip)
            throw IoError(QStringLiteral("cannot create the export file"));
    }
    ~ZipArchive() {
        if (_zip)
            zip_discard(_zip);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // `data` must outlive close().
    void add(const QString& name, const QList<QByteArray>& data, time_t stamp) {
        // A list leaves its earlier elements in place as it grows, so the fragment arrays already
        // given to libzip keep their addresses.
        std::vector<zip_buffer_fragment_t>& fragments = _fragments.emplace_back();
        fragments.reserve(size_t(data.size()));
        for (const QByteArray& piece : data)
            if (!piece.isEmpty())
                fragments.push_back({reinterpret_cast<zip_uint8_t*>(const_cast<char*>(piece.constData())),
                                     zip_uint64_t(piece.size())});
        // The last argument, 0, tells libzip not to free the buffers; they still belong to the
        // caller's QByteArrays.
        zip_source_t* source = zip_source_buffer_fragment(_zip, fragments.data(), fragments.size(), 0);
        if (!source)
            throw IoError(QStringLiteral("cannot add an export entry"));
        const QByteArray utf8 = name.toUtf8();
        const zip_int64_t index = zip_file_add(_zip, utf8.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when adding succeeds, so on failure it has to
            // be freed here.
            zip_source_free(source);
            throw IoError(QStringLiteral("cannot add an export entry"));
        }
        zip_file_set_mtime(_zip, zip_uint64_t(index), stamp, 0);
    }
    // libzip writes a temporary file beside the target and renames it into place.
    void close() {
        if (zip_close(_zip) != 0)
            throw IoError(QStringLiteral("cannot write the export file"));
        // A successful zip_close has already freed the handle, and clearing it keeps the
        // destructor from discarding it again. After a failed close the handle is still set and
        // the destructor discards it.
        _zip = nullptr;
    }

private:
    zip_t* _zip = nullptr;
    // Kept until close(), whether or not libzip copies the list.
    std::list<std::vector<zip_buffer_fragment_t>> _fragments;
};

} // namespace

QString clipToUtf8Bytes(const QString& text, qsizetype maxBytes) {
    if (utf8Size(text) <= maxBytes)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    qsizetype from = 0;
    // Adds whole clusters until the next one would pass the limit: "aé" with 2 bytes gives "a",
    // since "é" needs two more. A first cluster that is too large gives an empty text. At the end
    // of the text the finder returns -1, which ends the loop.
    for (qsizetype to = finder.toNextBoundary(); to > 0; to = finder.toNextBoundary()) {
        bytes += utf8Size(QStringView(text).mid(from, to - from));
        if (bytes > maxBytes)
            break;
        kept = to;
        from = to;
    }
    return text.left(kept);
}

QString exportRoomFileName(const QString& roomName, const QString& roomId, QSet<QString>& used,
                           const AppLocalizations& catalog) {
    QString cleaned = roomName;
    for (QChar& c : cleaned)
        if (forbiddenInFileName(c))
            c = u' ';
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        cleaned = catalog.exportRoomFileFallback();

    // Fitted before the lookup, because two long names can differ only in the part that is cut
    // off.
    QString name = fitted(cleaned, QString());
    if (used.contains(name)) {
        name = fitted(cleaned, QStringLiteral(" (") + roomId.left(8) + u')');
        // Two entries of one name would make the archive unwritable.
        if (used.contains(name))
            name = fitted(cleaned, QStringLiteral(" (") + roomId + u')');
        // The last resort when even the full id is taken: it tries " (id 2)", then " (id 3)",
        // until a name is free.
        for (int n = 2; used.contains(name); ++n)
            name = fitted(cleaned, QStringLiteral(" (%1 %2)").arg(roomId).arg(n));
    }
    used.insert(name);
    return name;
}

QString exportDateText(const QDateTime& moment) {
    return moment.toLocalTime().date().toString(QStringLiteral("yyyyMMdd"));
}

void writeZipFile(const QString& path, const QList<ChatExportEntry>& entries, const QDateTime& stamp) {
    // The archive points into the entries' bytes, so `entries` must stay unchanged until close
    // returns.
    ZipArchive zip(path);
    const auto seconds = time_t(stamp.toSecsSinceEpoch());
    for (const ChatExportEntry& entry : entries)
        zip.add(entry.name, entry.data, seconds);
    zip.close();
}

QString ChatExporter::zipFileName(const AppLocalizations& catalog, const QDateTime& moment) {
    return catalog.exportZipFileName(exportDateText(moment));
}

QCoro::Task<QString> ChatExporter::stage(Job job) {
    if (!job.db)
        throw Error(QStringLiteral("no database"));
    const std::shared_ptr<AppDatabase> db = job.db;
    const QDateTime moment = job.moment.toLocalTime();
    QList<ChatExportEntry> entries;

    // Already UTF-8 and in pieces: the history is never one buffer, nor decoded and encoded again.
    auto exporting = ChatArchive::exportJsonlPieces(db, job.nickname, job.userId);
    QList<QByteArray> archive = co_await std::move(exporting);
    entries.append({QStringLiteral("archive.jsonl"), std::move(archive)});

    auto readingMembers = db->allMembers();
    const QList<Member> members = co_await std::move(readingMembers);
    auto readingRooms = db->allRooms();
    const QList<Room> rooms = co_await std::move(readingRooms);
    QSet<QString> used;
    for (const Room& room : rooms) {
        const QString fileName = exportRoomFileName(room.name, room.id, used, job.catalog);
        auto reading = db->roomMessages(room.id);
        QList<Message> messages = co_await std::move(reading);
        auto rendering =
            onWorker([moment, messages = std::move(messages), members, room, catalog = job.catalog] {
                const QHash<QString, QString> nicknames = ChatArchive::exportNicknames(members, room.id);
                return ChatArchive::renderRoomText(moment, messages, nicknames, room.name, catalog).toUtf8();
            });
        QByteArray text = co_await std::move(rendering);
        entries.append({QStringLiteral("rooms/") + fileName + QStringLiteral(".txt"), {std::move(text)}});
    }
    entries.append({QStringLiteral("readme.txt"), {job.catalog.exportReadme().toUtf8()}});

    // A name of its own per run: two exports never share (or half-write) one file.
    const QString path =
        QDir(job.folder)
            .filePath(
                QStringLiteral("export-%1.zip").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // Moving the entries into the lambda keeps their bytes alive through the whole write, as
    // ZipArchive requires.
    auto writing = onWorker([path, entries = std::move(entries), moment] {
        writeZipFile(path, entries, moment);
        return true;
    });
    co_await std::move(writing);
    co_return path;
}

QCoro::Task<bool> ChatExporter::exportVia(Job job, std::shared_ptr<ExportSaveDialog> dialog) {
    if (!dialog)
        throw Error(QStringLiteral("no save dialog"));
    // Taken before `job` is moved into stage on the next line; afterwards its catalog could be
    // empty.
    const QString proposed = zipFileName(job.catalog, job.moment);
    auto staging = stage(std::move(job));
    const QString path = co_await std::move(staging);
    // The failure is held back so that the staged file is removed first, whether the dialog saved,
    // was cancelled or threw. An exception from stage itself leaves earlier, before there is a
    // path to remove.
    std::exception_ptr failure;
    bool saved = false;
    try {
        auto saving = dialog->save(path, proposed);
        saved = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(path);
    if (failure)
        std::rethrow_exception(failure);
    co_return saved;
}

} // namespace zeltavo
