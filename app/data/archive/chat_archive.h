#pragma once

#include "data/archive/room_transcript.h"
#include "platform/error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <openssl/types.h>

namespace zeltavo {

class AppDatabase;

// What merging an archive restored: messages written under a sequence number the room did not
// have, and messages written over a local one that could not be decrypted.
struct ImportSummary {
    qint64 added = 0;
    qint64 replaced = 0;
    // Rooms of the archive that this database does not store, passed over; in archive order.
    QStringList roomsNotStored;

    qint64 total() const { return added + replaced; }
    bool operator==(const ImportSummary&) const = default;
};

// The named options of an export: `exportJsonl(db, nickname, userId, {.includeLocalAlias = true})`.
struct ArchiveExportOptions {
    bool includeLocalAlias = false;
    // Messages stored earlier than this are left out; rooms and members never are.
    std::optional<QDateTime> since = std::nullopt;
};

// A record of an archive with a field of the wrong type; the import stops there.
class ArchiveFormatError : public FormatError {
public:
    using FormatError::FormatError;
};

// Why a sealed backup blob did not open.
class BackupOpenError : public Error {
public:
    enum class Reason {
        Truncated,  // shorter than the smallest well-formed blob
        NotABackup, // no "ZVBA1" at its start
        WrongKey,   // a key that is not 32 bytes
        Rejected,   // authentication failed: another key, or bytes changed
        Corrupt,    // authentic, but not gzip data of UTF-8 text
        TooLarge,   // inflates to more than maxArchiveBytes
    };
    BackupOpenError(Reason reason, QString message) : Error(std::move(message)), _reason(reason) {}
    Reason reason() const { return _reason; }

private:
    Reason _reason;
};

// The portable forms of the chat history: the JSONL archive of every room, member and message,
// merged back by import, and the sealed blob ("ZVBA1", gzip, AES-256-GCM) in which an archive
// leaves the device, with the text form of its random key. Static members only.
//
// The heavy work never runs on the calling (UI) thread: the export writes its text on the
// database worker as the rows are read, and the import's parsing, the sealing and the opening
// run on the thread pool and are awaited.
class ChatArchive {
public:
    ChatArchive() = delete;

    static constexpr qsizetype keySize = 32;
    static constexpr qsizetype nonceSize = 12;
    static constexpr qsizetype tagSize = 16;
    static constexpr QByteArrayView magic{"ZVBA1"};
    static constexpr qsizetype minimumBlobSize = 5 + nonceSize + tagSize;
    // The most archive text (UTF-8 bytes) an opened blob may inflate to: far above a real
    // year of history (a message takes a few hundred bytes), low enough that a hostile blob
    // cannot take the memory.
    static constexpr qint64 maxArchiveBytes = qint64(512) << 20;

    using ExportOptions = ArchiveExportOptions;

    // The archive text: the header, every room, every member, then every message ordered by
    // room id and sequence number. Fails with FormatError when a stored content is not JSON.
    static QCoro::Task<QString> exportJsonl(std::shared_ptr<AppDatabase> db, QString nickname, QString userId,
                                            ExportOptions options = {});
    // The same archive as UTF-8, in pieces of about a megabyte that joined give exportJsonl's
    // text: for a whole history headed for a file, never one buffer the size of it all.
    static QCoro::Task<QList<QByteArray>> exportJsonlPieces(std::shared_ptr<AppDatabase> db, QString nickname,
                                                            QString userId, ExportOptions options = {});

    // The archive sealed as it is written (exportJsonl then sealBackup, in one): its UTF-8 goes
    // from the rows straight into the sealer, never the whole archive at once. Throws
    // RangeError for a key of another length, FormatError as exportJsonl does.
    static QCoro::Task<QByteArray> exportSealed(std::shared_ptr<AppDatabase> db, QString nickname,
                                                QString userId, QByteArray key, ExportOptions options = {});

    // Merges an archive into the rooms that exist locally: fills gaps, replaces undecryptable
    // messages, sets aliases not yet set, raises read markers. Never deletes, never creates
    // rooms or members. Throws ArchiveFormatError at a record with a field of the wrong type;
    // what was written before that point stays.
    static QCoro::Task<ImportSummary> importJsonl(std::shared_ptr<AppDatabase> db, QString text);
    // The same from the archive's UTF-8, as the opener gives it (bytes that are not UTF-8 read
    // as their text would).
    static QCoro::Task<ImportSummary> importJsonlUtf8(std::shared_ptr<AppDatabase> db, QByteArray utf8);

    // Seals an archive under a 32-byte key; throws RangeError for a key of another length.
    static QCoro::Task<QByteArray> sealBackup(QString text, QByteArray key);
    // The archive inside a blob, or none when it does not open for any reason.
    static QCoro::Task<std::optional<QString>> openBackup(QByteArray blob, QByteArray key);
    // The same, failing with BackupOpenError that says why.
    static QCoro::Task<QString> openBackupOrThrow(QByteArray blob, QByteArray key);
    // The same two, giving the archive as its UTF-8 (what importJsonlUtf8 takes).
    static QCoro::Task<std::optional<QByteArray>> openBackupUtf8(QByteArray blob, QByteArray key);
    static QCoro::Task<QByteArray> openBackupUtf8OrThrow(QByteArray blob, QByteArray key);

    // A fresh link-backup key: 32 bytes from the secure random source.
    static QByteArray newKey();
    // Unpadded base64url: 43 characters for a 32-byte key.
    static QString encodeKey(const QByteArray& key);
    // The key of a key text as it may arrive in a link (percent-escaped, standard alphabet,
    // with or without padding), or none unless it is exactly 32 bytes.
    static std::optional<QByteArray> decodeKey(const QString& text);

    // The plain-text transcript of one room and the sender names it uses (room_transcript.h).
    static QString renderRoomText(const QDateTime& exportTime, const QList<Message>& messages,
                                  const QHash<QString, QString>& nicknames, const QString& roomTitle,
                                  const AppLocalizations& catalog) {
        return zeltavo::renderRoomText(exportTime, messages, nicknames, roomTitle, catalog);
    }
    static QHash<QString, QString> exportNicknames(const QList<Member>& members, const QString& roomId) {
        return zeltavo::exportNicknames(members, roomId);
    }

    // The sealing and opening themselves, on the calling thread: for the asynchronous forms
    // above and for measuring them.
    static QByteArray sealNow(const QString& text, const QByteArray& key);
    static QString openNow(QByteArrayView blob, const QByteArray& key, qint64 maxTextBytes = maxArchiveBytes);
    static QByteArray openUtf8Now(QByteArrayView blob, const QByteArray& key,
                                  qint64 maxTextBytes = maxArchiveBytes);

    // For tests: called with the name of each heavy step ("export", "seal", "open", "scan",
    // "merge") on the thread that runs it, so that a test can see it is not the calling
    // thread. Null (nothing is called) unless a test sets it.
    using WorkProbe = void (*)(const char* step);
    static void setWorkProbeForTesting(WorkProbe probe);

private:
    // The one AES-256-GCM cipher, fetched on first use; each operation has its own context.
    static const EVP_CIPHER* _aead();
};

} // namespace zeltavo
