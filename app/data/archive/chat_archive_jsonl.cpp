#include "data/archive/chat_archive.h"

#include "core/json/json_lexer.h"
#include "core/json/ordered_json.h"
#include "data/archive/chat_archive_worker.h"
#include "data/archive/content_depth.h"
#include "data/archive/json_scan.h"
#include "data/chat_repository/room_card_preview.h"
#include "data/db/app_database.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

namespace zeltavo {

namespace {

// --- Writing ---

void appendTwo(QByteArray& out, unsigned value) {
    out += char('0' + value / 10 % 10);
    out += char('0' + value % 10);
}

// ISO-8601 in UTC: milliseconds always, microseconds only when not zero, then "Z".
void appendUtc(QByteArray& out, qint64 microseconds) {
    using namespace std::chrono;
    const sys_time<std::chrono::microseconds> at{std::chrono::microseconds(microseconds)};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{floor<std::chrono::microseconds>(at - day)};
    const int y = int(date.year());
    if (y >= 0 && y < 10000) {
        out += char('0' + y / 1000);
        out += char('0' + y / 100 % 10);
        appendTwo(out, unsigned(y % 100));
    } else {
        out += QByteArray::number(y);
    }
    out += '-';
    appendTwo(out, unsigned(date.month()));
    out += '-';
    appendTwo(out, unsigned(date.day()));
    out += 'T';
    appendTwo(out, unsigned(time.hours().count()));
    out += ':';
    appendTwo(out, unsigned(time.minutes().count()));
    out += ':';
    appendTwo(out, unsigned(time.seconds().count()));
    const auto fraction = unsigned(time.subseconds().count());
    out += '.';
    out += char('0' + fraction / 100000);
    appendTwo(out, fraction / 1000 % 100);
    if (fraction % 1000 != 0) {
        out += char('0' + fraction / 100 % 10);
        appendTwo(out, fraction % 100);
    }
    out += 'Z';
}

void appendKey(QByteArray& out, const char* key) {
    out += ",\"";
    out += key;
    out += "\":";
}

// Appends the UTF-8 of a text; gives where it starts in `out`.
qsizetype appendUtf8(QByteArray& out, QStringView text) {
    const qsizetype at = out.size();
    out.resize(at + text.size() * 3);
    QStringEncoder utf8(QStringEncoder::Utf8);
    char* end = utf8.appendToBuffer(out.data() + at, text);
    out.resize(end - out.constData());
    return at;
}

// A JSON string as the ordered writer writes it; a text with nothing to escape (the usual
// case) is copied in one go.
void appendText(QByteArray& out, const QString& text) {
    out += '"';
    const qsizetype at = appendUtf8(out, text);
    const bool plain = std::none_of(out.cbegin() + at, out.cend(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
    });
    if (plain) {
        out += '"';
        return;
    }
    out.resize(at - 1);
    json::writeString(text, out);
}

void appendOptionalText(QByteArray& out, const std::optional<QString>& text) {
    if (text)
        appendText(out, *text);
    else
        out += "null";
}

// Any JSON value, read strictly (the ordered reader takes objects only, so a value is read as
// the only member of an object around it).
std::optional<OrderedJsonValue> parseValue(QByteArrayView text) {
    qsizetype first = 0;
    while (first < text.size() &&
           (text[first] == ' ' || text[first] == '\t' || text[first] == '\n' || text[first] == '\r'))
        ++first;
    if (first < text.size() && text[first] == '{') {
        std::optional<OrderedJsonObject> object = OrderedJsonObject::parse(text);
        if (!object)
            return std::nullopt;
        return OrderedJsonValue(std::move(*object));
    }
    QByteArray wrapped;
    wrapped.reserve(text.size() + 6);
    wrapped += "{\"v\":";
    wrapped += text;
    wrapped += '}';
    std::optional<OrderedJsonObject> object = OrderedJsonObject::parse(wrapped);
    const OrderedJsonValue* value = object && object->size() == 1 ? object->firstMember("v") : nullptr;
    if (!value)
        return std::nullopt;
    return *value;
}

// The archive as it grows; every record is one line. Either decoded into one text, or kept as
// UTF-8 in pieces of about `pieceBytes` (a whole history in one buffer is hundreds of megabytes,
// and growing and freeing a mapping that large stalls every thread of the process), or handed
// piece by piece to a sealer.
class ArchiveWriter {
public:
    static constexpr qsizetype pieceBytes = qsizetype(1) << 20;

    explicit ArchiveWriter(bool asPieces) : _asPieces(asPieces) {}
    explicit ArchiveWriter(std::shared_ptr<archive_detail::SealingPipe> pipe)
        : _asPieces(true), _pipe(std::move(pipe)) {}

    // Set on the database worker, which may wait for the sealer; the calling thread never does.
    void setMayWait(bool mayWait) { _mayWait = mayWait; }

    QByteArray& line() { return _line; }
    void endLine() {
        _line += '\n';
        if (_asPieces) {
            if (_piece.size() + _line.size() > pieceBytes && !_piece.isEmpty())
                _emit(std::exchange(_piece, QByteArray()));
            if (_piece.isEmpty())
                _piece.reserve(std::max(pieceBytes, _line.size()));
            _piece += _line;
        } else {
            // Decoded straight into the text, which grows in place: no second copy of the archive.
            const qsizetype at = _text.size();
            _text.resize(at + _line.size());
            QChar* end = _utf8.appendToBuffer(_text.data() + at, _line);
            _text.resize(end - _text.constData());
        }
        _line.resize(0);
    }
    QString takeText() { return std::move(_text); }
    QList<QByteArray> takePieces() {
        if (!_piece.isEmpty())
            _emit(std::exchange(_piece, QByteArray()));
        return std::move(_pieces);
    }

private:
    void _emit(QByteArray piece) {
        if (_pipe)
            _pipe->push(std::move(piece), _mayWait);
        else
            _pieces.append(std::move(piece));
    }

    const bool _asPieces;
    const std::shared_ptr<archive_detail::SealingPipe> _pipe;
    bool _mayWait = false;
    QString _text;
    QList<QByteArray> _pieces;
    QByteArray _piece;
    QByteArray _line;
    QStringDecoder _utf8{QStringDecoder::Utf8};
};

void writeMessage(QByteArray& out, const Message& m) {
    out += R"({"t":"msg","room_id":)";
    appendText(out, m.roomId);
    appendKey(out, "seq");
    out += QByteArray::number(m.seq);
    appendKey(out, "server_id");
    appendText(out, m.serverId);
    appendKey(out, "sender_id");
    appendText(out, m.senderId);
    appendKey(out, "client_msg_id");
    appendText(out, m.clientMsgId);
    appendKey(out, "reply_to_seq");
    out += m.replyToSeq ? QByteArray::number(*m.replyToSeq) : QByteArray("null");
    appendKey(out, "content");
    if (m.contentJson) {
        // Stored contents are normally written as the archive writes them: copied as they are.
        const qsizetype at = appendUtf8(out, *m.contentJson);
        const QByteArrayView utf8 = QByteArrayView(out).sliced(at);
        const std::optional<json_scan::Scanned> scanned = json_scan::scan(utf8);
        if (!scanned && !nestsTooDeep(utf8))
            throw FormatError(QStringLiteral("the stored content of message %1 in room %2 is not JSON")
                                  .arg(m.seq)
                                  .arg(m.roomId));
        if (!scanned || scanned->depth > maxContentDepth) {
            // Stored before the depth rule held on receipt: exported as what it now stores as.
            out.resize(at);
            out += malformedContent();
        } else if (!scanned->canonical) {
            const std::optional<OrderedJsonValue> content = parseValue(utf8);
            out.resize(at);
            content->writeTo(out);
        }
    } else {
        out += "null";
    }
    appendKey(out, "deleted");
    out += m.deleted ? "true" : "false";
    appendKey(out, "inserted_at");
    out += '"';
    appendUtc(out, m.insertedAt * 1000000);
    out += "\"}";
}

// --- Reading ---

namespace js = json_scan;

// A member that is absent or null reads as absent.
const js::Member* present(const js::Scanned& object, const char* key) {
    const js::Member* member = js::firstMember(object, key);
    return member && !js::isNull(member->value) ? member : nullptr;
}

// A field of the wrong type, found while reading one line; it becomes an ArchiveFormatError
// that names the line where the line's position is known.
struct FieldFault {
    const char* field;
};

[[noreturn]] void wrongType(const char* field) {
    throw FieldFault{field};
}

// The number (from 1) of the line that starts at `offset`, counting line ends as the reading does.
qsizetype lineNumberAt(const QByteArray& text, qsizetype offset) {
    qsizetype number = 1;
    for (qsizetype i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++number;
    return number;
}

[[noreturn]] void throwFault(const QByteArray& text, qsizetype offset, const FieldFault& fault) {
    throw ArchiveFormatError(QStringLiteral("archive line %1: \"%2\" has the wrong type")
                                 .arg(lineNumberAt(text, offset))
                                 .arg(QLatin1String(fault.field)));
}

std::optional<QString> textField(const js::Scanned& object, const char* key) {
    const js::Member* member = present(object, key);
    if (!member)
        return std::nullopt;
    std::optional<QString> text = js::string(member->value);
    if (!text)
        wrongType(key);
    return text;
}

// A text that must be there.
QString requiredText(const js::Scanned& object, const char* key) {
    const js::Member* member = js::firstMember(object, key);
    std::optional<QString> text = member ? js::string(member->value) : std::nullopt;
    if (!text)
        wrongType(key);
    return *text;
}

std::optional<qint64> integerField(const js::Scanned& object, const char* key) {
    const js::Member* member = present(object, key);
    if (!member)
        return std::nullopt;
    std::optional<qint64> number = js::integer(member->value);
    if (!number)
        wrongType(key);
    return number;
}

// The "type" text of the "payload" object of a content envelope's text, if it has one;
// `payloadNotObject` is set for a payload that is there, not null and not an object.
std::optional<QString> payloadTypeOf(QByteArrayView content, bool* payloadNotObject = nullptr) {
    if (!content.startsWith('{'))
        return std::nullopt;
    const std::optional<js::Scanned> envelope = js::scan(content);
    const js::Member* payload = envelope ? present(*envelope, "payload") : nullptr;
    if (!payload)
        return std::nullopt;
    if (!payload->value.startsWith('{')) {
        if (payloadNotObject)
            *payloadNotObject = true;
        return std::nullopt;
    }
    const std::optional<js::Scanned> object = js::scan(payload->value);
    const js::Member* type = object ? js::firstMember(*object, "type") : nullptr;
    return type ? js::string(type->value) : std::nullopt;
}

// A JSON value's text as the archive writes it back: compact, keys spelled plainly.
QString compactText(QByteArrayView value, bool canonical) {
    if (canonical)
        return json::fromUtf8(value);
    QByteArray written;
    parseValue(value)->writeTo(written); // scanned before: it parses
    return json::fromUtf8(written);
}

const QString undecryptable = QStringLiteral("undecryptable");

// One line of the text: where it starts and how long it is.
struct LineRef {
    qsizetype from = 0;
    qsizetype length = 0;
};

// Calls `visit` with each line in [from, to) that holds a JSON object. Lines end at LF, CR LF
// or CR; `from` is the start of a line and `to` the end of one (or of the text).
template <typename Visit>
void forEachObjectLine(const QByteArray& text, qsizetype from, qsizetype to, Visit&& visit) {
    const char* const data = text.constData();
    while (from <= to) {
        qsizetype end = from;
        while (end < to && data[end] != '\n' && data[end] != '\r')
            ++end;
        const QByteArrayView line(data + from, end - from);
        if (!line.trimmed().isEmpty()) {
            const std::optional<js::Scanned> object = js::scan(line);
            if (object && object->isObject)
                visit(*object, LineRef{from, end - from});
        }
        if (end == to)
            break;
        from = end + (data[end] == '\r' && end + 1 < text.size() && data[end + 1] == '\n' ? 2 : 1);
    }
}

// What the first phase gathers from the text; messages are kept as references to their lines,
// not as parsed objects, so that the archive is held once.
struct ArchiveScan {
    // Read markers, in the order of the rooms' first lines.
    std::vector<std::pair<QString, qint64>> markers;
    QHash<QString, qsizetype> markerAt;
    // Room aliases in the order first recorded.
    std::vector<std::pair<QString, QString>> roomAliases;
    QHash<QString, qsizetype> roomAliasAt;
    // Member aliases by user, in the order users were first recorded.
    std::vector<std::pair<QString, QString>> userAliases;
    QHash<QString, qsizetype> userAliasAt;
    // Message lines by room, rooms in the order of their first message line.
    std::vector<std::pair<QString, std::vector<LineRef>>> messages;
    QHash<QString, qsizetype> messagesAt;
};

template <typename V>
void record(std::vector<std::pair<QString, V>>& list, QHash<QString, qsizetype>& at, const QString& key,
            V value) {
    const auto found = at.constFind(key);
    if (found != at.constEnd()) {
        list[*found].second = std::move(value);
        return;
    }
    at.insert(key, qsizetype(list.size()));
    list.emplace_back(key, std::move(value));
}

// One record of the first phase, as a piece of the text gives them.
struct ScannedRecord {
    enum Kind { Room, Member, Msg } kind = Room;
    QString key; // room id, user id or message room id
    qint64 marker = 0;
    std::optional<QString> alias;
    LineRef line;
};

struct ScannedPiece {
    std::vector<ScannedRecord> records;
    // The first faulty line of the piece, where its reading stopped.
    std::optional<std::pair<qsizetype, FieldFault>> fault;
};

ScannedPiece scanPiece(const QByteArray& text, qsizetype from, qsizetype to) {
    archive_detail::probe("scan");
    ScannedPiece piece;
    try {
        forEachObjectLine(text, from, to, [&](const js::Scanned& object, LineRef line) {
            try {
                const js::Member* kind = js::firstMember(object, "t");
                const std::optional<QString> t = kind ? js::string(kind->value) : std::nullopt;
                if (t == QLatin1String("room")) {
                    ScannedRecord r{ScannedRecord::Room, requiredText(object, "id"), 0, std::nullopt, line};
                    r.marker = integerField(object, "my_last_read_seq").value_or(0);
                    r.alias = textField(object, "local_alias");
                    piece.records.push_back(std::move(r));
                } else if (t == QLatin1String("member")) {
                    std::optional<QString> alias = textField(object, "local_alias");
                    std::optional<QString> user = textField(object, "user_id");
                    if (alias && !alias->isEmpty() && user)
                        piece.records.push_back({ScannedRecord::Member, *user, 0, alias, line});
                } else if (t == QLatin1String("msg")) {
                    piece.records.push_back(
                        {ScannedRecord::Msg, requiredText(object, "room_id"), 0, {}, line});
                }
            } catch (const FieldFault& fault) {
                piece.fault.emplace(line.from, fault);
                throw;
            }
        });
    } catch (const FieldFault&) {
        // the piece stops at its first faulty line
    }
    return piece;
}

// Pieces of about this many bytes are read side by side on the pool.
constexpr qsizetype pieceBytes = 1 << 20;

// The first phase: the pieces are read in parallel and their records applied in text order,
// so the result, and the first faulty line, are those of one reading from the start.
QCoro::Task<std::shared_ptr<const ArchiveScan>> scanArchive(QByteArray text) {
    std::vector<QCoro::Task<ScannedPiece>> pieces;
    const QByteArrayView view(text); // reads only: the pieces share the text
    for (qsizetype from = 0; from <= view.size();) {
        qsizetype to = std::min(view.size(), from + pieceBytes);
        while (to < view.size() && view[to - 1] != '\n')
            ++to;
        pieces.push_back(archive_detail::onWorker([text, from, to] { return scanPiece(text, from, to); }));
        if (to == view.size())
            break;
        from = to;
    }
    auto scan = std::make_shared<ArchiveScan>();
    for (QCoro::Task<ScannedPiece>& reading : pieces) {
        ScannedPiece piece = co_await std::move(reading);
        for (ScannedRecord& r : piece.records) {
            switch (r.kind) {
            case ScannedRecord::Room:
                record(scan->markers, scan->markerAt, r.key, r.marker);
                if (r.alias && !r.alias->isEmpty())
                    record(scan->roomAliases, scan->roomAliasAt, r.key, *r.alias);
                break;
            case ScannedRecord::Member:
                record(scan->userAliases, scan->userAliasAt, r.key, *r.alias);
                break;
            case ScannedRecord::Msg: {
                const auto found = scan->messagesAt.constFind(r.key);
                if (found != scan->messagesAt.constEnd()) {
                    scan->messages[*found].second.push_back(r.line);
                } else {
                    scan->messagesAt.insert(r.key, qsizetype(scan->messages.size()));
                    scan->messages.emplace_back(r.key, std::vector<LineRef>{r.line});
                }
                break;
            }
            }
        }
        if (piece.fault)
            throwFault(text, piece.fault->first, piece.fault->second);
    }
    std::shared_ptr<const ArchiveScan> result = std::move(scan);
    co_return result;
}

struct RoomCard {
    QString preview;
    qint64 at = 0;
};

struct RoomMerge {
    QList<MessagesCompanion> rows;
    qint64 added = 0;
    qint64 replaced = 0;
    std::optional<RoomCard> card;
};

int digits(QStringView text, qsizetype at, qsizetype count) {
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// The form the archive writes ("2024-05-06T07:08:09.000Z", or with six fraction digits), read
// without the general parser; none for any other form.
std::optional<qint64> parseArchiveTime(QStringView text) {
    if ((text.size() != 24 && text.size() != 27) || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' ||
        text[13] != u':' || text[16] != u':' || text[19] != u'.' || text.back() != u'Z')
        return std::nullopt;
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 ||
        digits(text, 20, text.size() - 21) < 0)
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
    if (!date.ok())
        return std::nullopt;
    return sys_days(date).time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + s;
}

std::optional<qint64> parseTime(const QString& text) {
    if (const std::optional<qint64> fast = parseArchiveTime(text))
        return fast;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    const qint64 ms = time.toMSecsSinceEpoch();
    return ms / 1000; // whole seconds, toward zero
}

// The preview of the newest message that gives one, walking the room as it will be after the
// write (archived rows over local ones) from the highest sequence number down.
std::optional<RoomCard> cardAfter(const QList<Message>& local, const QList<MessagesCompanion>& taken) {
    QHash<qint64, qsizetype> lastTaken;
    for (qsizetype i = 0; i < taken.size(); ++i)
        lastTaken.insert(*taken[i].seq, i);
    std::vector<qint64> takenSeqs(lastTaken.keyBegin(), lastTaken.keyEnd());
    std::sort(takenSeqs.begin(), takenSeqs.end(), std::greater<>());
    std::vector<const Message*> localDescending;
    localDescending.reserve(size_t(local.size()));
    for (const Message& m : local)
        localDescending.push_back(&m);
    std::sort(localDescending.begin(), localDescending.end(),
              [](const Message* a, const Message* b) { return a->seq > b->seq; });

    const auto cardOf = [](const std::optional<QString>& content, const QString& sender, bool deleted,
                           qint64 at) -> std::optional<RoomCard> {
        if (deleted || !content)
            return std::nullopt;
        const std::optional<OrderedJsonValue> parsed = parseValue(content->toUtf8());
        if (!parsed)
            return std::nullopt;
        try {
            QString preview = roomCardPreviewOf(&*parsed, sender);
            if (preview.isEmpty())
                return std::nullopt;
            return RoomCard{std::move(preview), at};
        } catch (const Error&) {
            return std::nullopt; // a stored row that does not decode gives no card
        }
    };

    size_t t = 0;
    size_t l = 0;
    while (t < takenSeqs.size() || l < localDescending.size()) {
        const bool fromTaken =
            t < takenSeqs.size() && (l == localDescending.size() || takenSeqs[t] >= localDescending[l]->seq);
        std::optional<RoomCard> card;
        if (fromTaken) {
            const MessagesCompanion& row = taken[lastTaken.value(takenSeqs[t])];
            if (l < localDescending.size() && localDescending[l]->seq == takenSeqs[t])
                ++l; // the archived row replaces the local one
            ++t;
            card = cardOf(*row.contentJson, *row.senderId, *row.deleted, *row.insertedAt);
        } else {
            const Message& m = *localDescending[l++];
            card = cardOf(m.contentJson, m.senderId, m.deleted, m.insertedAt);
        }
        if (card)
            return card;
    }
    return std::nullopt;
}

RoomMerge mergeRoom(const QString& roomId, const QByteArray& text, const std::vector<LineRef>& lines,
                    const QList<Message>& local, qint64 now) {
    archive_detail::probe("merge");
    QSet<qint64> localSeqs;
    QSet<qint64> localUndecryptable;
    localSeqs.reserve(local.size());
    for (const Message& m : local) {
        localSeqs.insert(m.seq);
        if (m.contentJson && payloadTypeOf(m.contentJson->toUtf8()) == undecryptable)
            localUndecryptable.insert(m.seq);
    }

    RoomMerge merge;
    for (const LineRef& line : lines) {
        try {
            const std::optional<js::Scanned> object =
                js::scan(QByteArrayView(text).sliced(line.from, line.length));
            if (!object)
                continue; // read before; cannot happen
            const std::optional<qint64> seq = integerField(*object, "seq");
            if (!seq)
                continue;
            const js::Member* content = present(*object, "content");
            bool payloadNotObject = false;
            const std::optional<QString> archivedType =
                content ? payloadTypeOf(content->value, &payloadNotObject) : std::nullopt;
            if (payloadNotObject)
                wrongType("payload");
            const bool isNew = !localSeqs.contains(*seq);
            const bool repairs = !isNew && localUndecryptable.contains(*seq) && archivedType != undecryptable;
            if (!isNew && !repairs)
                continue;

            MessagesCompanion row;
            row.roomId = roomId;
            row.seq = *seq;
            row.serverId = textField(*object, "server_id").value_or(QString());
            row.senderId = textField(*object, "sender_id").value_or(QString());
            row.clientMsgId = textField(*object, "client_msg_id").value_or(QString());
            row.replyToSeq.emplace(integerField(*object, "reply_to_seq"));
            row.contentJson.emplace();
            if (content)
                row.contentJson->emplace(compactText(content->value, content->canonical));
            bool deleted = false;
            if (const js::Member* member = present(*object, "deleted")) {
                const std::optional<bool> flag = js::boolean(member->value);
                if (!flag)
                    wrongType("deleted");
                deleted = *flag;
            }
            row.deleted = deleted;
            const std::optional<QString> insertedAt = textField(*object, "inserted_at");
            const std::optional<qint64> time = insertedAt ? parseTime(*insertedAt) : std::nullopt;
            row.insertedAt = time.value_or(now);
            merge.rows.append(std::move(row));
            if (isNew)
                ++merge.added;
            else
                ++merge.replaced;
        } catch (const FieldFault& fault) {
            throwFault(text, line.from, fault);
        }
    }
    if (!merge.rows.isEmpty())
        merge.card = cardAfter(local, merge.rows);
    return merge;
}

// Reads a room's local messages and merges its archived ones into rows, on the pool.
QCoro::Task<RoomMerge> prepareRoom(std::shared_ptr<AppDatabase> db, std::shared_ptr<const ArchiveScan> scan,
                                   QByteArray text, qsizetype index) {
    const QString room = scan->messages[size_t(index)].first;
    auto reading = db->roomMessages(room);
    QList<Message> local = co_await std::move(reading);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    auto merging = archive_detail::onWorker([room, scan, text, index, local = std::move(local), now] {
        return mergeRoom(room, text, scan->messages[size_t(index)].second, local, now);
    });
    RoomMerge merge = co_await std::move(merging);
    co_return merge;
}

// The header, every room, every member, then every message, line by line into `writer`.
QCoro::Task<> writeArchive(std::shared_ptr<ArchiveWriter> writer, std::shared_ptr<AppDatabase> db,
                           QString nickname, QString userId, ArchiveExportOptions options) {
    {
        const auto now =
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        QByteArray& out = writer->line();
        out += R"({"t":"archive","v":1,"exported_at":")";
        appendUtc(out, now.time_since_epoch().count());
        out += '"';
        appendKey(out, "user_id");
        appendText(out, userId);
        appendKey(out, "nickname");
        appendText(out, nickname);
        out += '}';
        writer->endLine();
    }

    auto readingRooms = db->allRooms();
    const QList<Room> rooms = co_await std::move(readingRooms);
    for (const Room& room : rooms) {
        QByteArray& out = writer->line();
        out += R"({"t":"room","id":)";
        appendText(out, room.id);
        appendKey(out, "name");
        appendText(out, room.name);
        if (options.includeLocalAlias) {
            appendKey(out, "local_alias");
            appendOptionalText(out, room.localAlias);
        }
        appendKey(out, "my_last_read_seq");
        out += QByteArray::number(room.myLastReadSeq);
        out += '}';
        writer->endLine();
    }

    auto readingMembers = db->allMembers();
    const QList<Member> members = co_await std::move(readingMembers);
    for (const Member& member : members) {
        QByteArray& out = writer->line();
        out += R"({"t":"member","room_id":)";
        appendText(out, member.roomId);
        appendKey(out, "user_id");
        appendText(out, member.userId);
        appendKey(out, "nickname");
        appendText(out, member.nickname);
        if (options.includeLocalAlias) {
            appendKey(out, "local_alias");
            appendOptionalText(out, member.localAlias);
        }
        appendKey(out, "role");
        appendText(out, member.role);
        out += '}';
        writer->endLine();
    }

    // Messages are written on the database worker as they are read.
    const std::optional<qint64> sinceMs =
        options.since ? std::optional<qint64>(options.since->toMSecsSinceEpoch()) : std::nullopt;
    writer->setMayWait(true);
    auto writingMessages = db->forEachMessage([writer, sinceMs](const Message& m) {
        archive_detail::probe("export");
        if (sinceMs && m.insertedAt * 1000 < *sinceMs)
            return;
        writeMessage(writer->line(), m);
        writer->endLine();
    });
    std::exception_ptr failure;
    try {
        co_await std::move(writingMessages);
    } catch (...) {
        failure = std::current_exception();
    }
    writer->setMayWait(false);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<QString> ChatArchive::exportJsonl(std::shared_ptr<AppDatabase> db, QString nickname,
                                              QString userId, ExportOptions options) {
    auto writer = std::make_shared<ArchiveWriter>(false);
    auto writing = writeArchive(writer, std::move(db), std::move(nickname), std::move(userId), options);
    co_await std::move(writing);
    QString text = writer->takeText();
    co_return text;
}

QCoro::Task<QList<QByteArray>> ChatArchive::exportJsonlPieces(std::shared_ptr<AppDatabase> db,
                                                              QString nickname, QString userId,
                                                              ExportOptions options) {
    auto writer = std::make_shared<ArchiveWriter>(true);
    auto writing = writeArchive(writer, std::move(db), std::move(nickname), std::move(userId), options);
    co_await std::move(writing);
    QList<QByteArray> pieces = writer->takePieces();
    co_return pieces;
}

QCoro::Task<QByteArray> ChatArchive::exportSealed(std::shared_ptr<AppDatabase> db, QString nickname,
                                                  QString userId, QByteArray key, ExportOptions options) {
    if (key.size() != keySize)
        throw RangeError(QStringLiteral("a backup key is 32 bytes"));
    const std::shared_ptr<archive_detail::SealingPipe> pipe = archive_detail::SealingPipe::create(key);
    auto writer = std::make_shared<ArchiveWriter>(pipe);
    auto writing = writeArchive(writer, std::move(db), std::move(nickname), std::move(userId), options);
    co_await std::move(writing);
    writer->takePieces(); // the last piece, into the pipe
    auto sealing = archive_detail::onWorker([pipe] { return pipe->finish(); });
    QByteArray blob = co_await std::move(sealing);
    co_return blob;
}

QCoro::Task<ImportSummary> ChatArchive::importJsonl(std::shared_ptr<AppDatabase> db, QString text) {
    auto importing = importJsonlUtf8(std::move(db), text.toUtf8());
    ImportSummary summary = co_await std::move(importing);
    co_return summary;
}

QCoro::Task<ImportSummary> ChatArchive::importJsonlUtf8(std::shared_ptr<AppDatabase> db, QByteArray text) {
    // The reading below takes well-formed UTF-8 only; other bytes read as the text they decode to.
    auto checking = archive_detail::onWorker([text]() mutable {
        if (!json::isUtf8(text))
            text = QString::fromUtf8(text).toUtf8();
        return text;
    });
    text = co_await std::move(checking);

    // 1. Read only.
    auto readingRooms = db->allRooms();
    const QList<Room> rooms = co_await std::move(readingRooms);
    QSet<QString> localRooms;
    for (const Room& room : rooms)
        localRooms.insert(room.id);
    auto scanning = scanArchive(text);
    const std::shared_ptr<const ArchiveScan> scan = co_await std::move(scanning);

    // 2. Member aliases, only for people who have none in any room.
    for (const auto& userAlias : scan->userAliases) {
        auto setting = db->setMemberLocalAliasIfNoneSet(userAlias.first, userAlias.second);
        co_await std::move(setting);
    }

    // 3. Room aliases not yet set.
    for (const auto& roomAlias : scan->roomAliases) {
        if (!localRooms.contains(roomAlias.first))
            continue;
        auto setting = db->setRoomLocalAliasIfUnset(roomAlias.first, roomAlias.second);
        co_await std::move(setting);
    }

    // 4. Messages, one batch per room. The next room is read and merged on the pool while this
    // one is written; results are taken in order, so a faulty room stops the import after the
    // rooms before it were written.
    std::vector<qsizetype> order;
    for (qsizetype i = 0; i < qsizetype(scan->messages.size()); ++i)
        if (localRooms.contains(scan->messages[size_t(i)].first))
            order.push_back(i);
    ImportSummary summary;
    for (const auto& marker : scan->markers)
        if (!localRooms.contains(marker.first))
            summary.roomsNotStored.append(marker.first);
    for (const auto& room : scan->messages)
        if (!localRooms.contains(room.first) && !summary.roomsNotStored.contains(room.first))
            summary.roomsNotStored.append(room.first);
    std::optional<QCoro::Task<RoomMerge>> next;
    if (!order.empty())
        next.emplace(prepareRoom(db, scan, text, order.front()));
    for (size_t k = 0; k < order.size(); ++k) {
        QCoro::Task<RoomMerge> current = std::move(*next);
        next.reset();
        RoomMerge merge = co_await std::move(current);
        if (k + 1 < order.size())
            next.emplace(prepareRoom(db, scan, text, order[k + 1]));
        if (merge.rows.isEmpty())
            continue;
        const QString& room = scan->messages[size_t(order[k])].first;
        std::optional<std::pair<QString, qint64>> card;
        if (merge.card)
            card.emplace(merge.card->preview, merge.card->at);
        // The rows and the card in one commit: a commit per write is what an import waits on.
        auto writing = db->importRoomMessages(room, std::move(merge.rows), std::move(card));
        co_await std::move(writing);
        summary.added += merge.added;
        summary.replaced += merge.replaced;
    }

    // 5. Read markers move forward only.
    QList<std::pair<QString, qint64>> markers;
    for (const auto& marker : scan->markers)
        if (localRooms.contains(marker.first))
            markers.append(marker);
    auto raising = db->raiseMyLastReadSeqs(std::move(markers));
    co_await std::move(raising);
    co_return summary;
}

} // namespace zeltavo
