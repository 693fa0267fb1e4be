#pragma once

#include "core/mls/mls_records.h"
#include "zeltavo_mls/mls_wire_codec.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <span>

namespace zeltavo::mlscodec {

// Readers of the result types; they throw wire::WireError, which the call frame turns into
// FormatError (or RangeError for an IncomingKind out of range).
QByteArray readBytes(wire::Reader& r);
QString readText(wire::Reader& r);
MemberInfo readMemberInfo(wire::Reader& r);
QList<MemberInfo> readMemberList(wire::Reader& r);
IncomingKind readIncomingKind(wire::Reader& r);
Incoming readIncoming(wire::Reader& r);
AddOutcome readAddOutcome(wire::Reader& r);
RemoveOutcome readRemoveOutcome(wire::Reader& r);
QuizKeyPair readQuizKeyPair(wire::Reader& r);

inline std::span<const uint8_t> span(const QByteArray& b) {
    return {reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())};
}

} // namespace zeltavo::mlscodec
