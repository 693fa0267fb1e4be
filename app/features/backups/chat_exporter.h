#pragma once

#include "core/l10n/app_localizations.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace zeltavo {

class AppDatabase;
class ExportSaveDialog;

// A room file name is cut to this many UTF-8 bytes (its ".txt" and the "rooms/" folder come on
// top), well within what file systems take for one name.
inline constexpr qsizetype exportRoomFileNameMaxBytes = 200;

// The longest start of `text` made of whole grapheme clusters within `maxBytes` UTF-8 bytes.
QString clipToUtf8Bytes(const QString& text, qsizetype maxBytes);

// The name of a room's transcript in the export (without "rooms/" and ".txt"): the stored name
// with path and control characters as spaces, trimmed, the catalog's fallback when nothing is
// left; a name already in `used` gets " (" and the id's first 8 characters ")", and when that is
// taken too the whole id. Never longer than exportRoomFileNameMaxBytes; recorded in `used`.
QString exportRoomFileName(const QString& roomName, const QString& roomId, QSet<QString>& used,
                           const AppLocalizations& catalog);

// The local calendar date of `moment` as "YYYYMMDD".
QString exportDateText(const QDateTime& moment);

struct ChatExportEntry {
    QString name; // UTF-8 in the archive
    // The entry's bytes, in pieces written one after the other.
    QList<QByteArray> data;
};

// Writes the entries in order as a new ZIP file at `path` (which must not exist). The file
// appears whole or not at all. Blocking: run it on a worker. Throws IoError.
void writeZipFile(const QString& path, const QList<ChatExportEntry>& entries, const QDateTime& stamp);

// Every conversation stored on this device as one ZIP: "archive.jsonl", a transcript per room in
// "rooms/", "readme.txt". The history is in clear, so it is staged only in the app's private
// temporary folder, in a file of its own per run, and removed once saved.
class ChatExporter {
public:
    struct Job {
        std::shared_ptr<AppDatabase> db;
        QString nickname;
        QString userId;
        AppLocalizations catalog;
        // The one moment of the whole export: transcript headings and the file's date.
        QDateTime moment;
        // The private temporary folder.
        QString folder;
    };

    // The ZIP of `job`, written to a new file of its folder; its path. Leaves no file on failure.
    static QCoro::Task<QString> stage(Job job);
    // Stages the ZIP, lets `dialog` save it under the catalog's file name and removes the staged
    // file, whatever happened. False when the user cancelled.
    static QCoro::Task<bool> exportVia(Job job, std::shared_ptr<ExportSaveDialog> dialog);

    // The name the ZIP is proposed under: the catalog's, with the moment's local date.
    static QString zipFileName(const AppLocalizations& catalog, const QDateTime& moment);
};

} // namespace zeltavo
