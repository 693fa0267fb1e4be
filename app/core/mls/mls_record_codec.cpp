/*
 * Decodes the native library's result records from a wire reader into Qt types. The reader moves
 * forward with each read, so the order of the statements is the wire layout, and larger records
 * are built from the small readers for bytes, text and members. Fields are filled one statement at
 * a time because arguments of a single call have no fixed evaluation order.
 */
#include "core/mls/mls_record_codec.h"

#include "zeltavo_mls/mls_abi.h"

namespace zeltavo::mlscodec {

// Copies the bytes, so the result does not depend on the reader's buffer.
QByteArray readBytes(wire::Reader& r) {
    const std::span<const uint8_t> b = r.bytes();
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Invalid UTF-8 does not fail in this conversion; Qt puts replacement characters in its place.
QString readText(wire::Reader& r) {
    const std::string_view t = r.text();
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

MemberInfo readMemberInfo(wire::Reader& r) {
    MemberInfo m;
    m.index = r.u32();
    m.identity = readText(r);
    m.signatureKey = readBytes(r);
    return m;
}

QList<MemberInfo> readMemberList(wire::Reader& r) {
    const int32_t n = r.count();
    QList<MemberInfo> list;
    // No reserve: the count is not trusted until its items have been read.
    for (int32_t i = 0; i < n; ++i)
        list.append(readMemberInfo(r));
    return list;
}

IncomingKind readIncomingKind(wire::Reader& r) {
    const int32_t index = r.i32();
    switch (index) {
    case mlsabi::kIncomingApplication:
        return IncomingKind::application;
    case mlsabi::kIncomingHandshake:
        return IncomingKind::handshake;
    case mlsabi::kIncomingOwn:
        return IncomingKind::own;
    case mlsabi::kIncomingRejectedExternalJoin:
        return IncomingKind::rejectedExternalJoin;
    // An unknown index has to throw, as no kind could stand for it; 4, for example, ends here.
    default:
        throw wire::WireError(wire::WireError::Kind::outOfRange,
                              "IncomingKind index " + std::to_string(index) + " is not in 0 to 3");
    }
}

Incoming readIncoming(wire::Reader& r) {
    Incoming in;
    in.kind = readIncomingKind(r);
    in.sender = r.optional([](wire::Reader& x) { return readText(x); });
    in.plaintext = r.optional([](wire::Reader& x) { return readBytes(x); });
    // The cast gives Qt's 64-bit type, which can differ from uint64_t even at equal width.
    in.epoch = r.optional([](wire::Reader& x) { return quint64(x.u64()); });
    in.added = readMemberList(r);
    in.removed = readMemberList(r);
    return in;
}

// The three byte strings have the same type, so a changed order would decode without an error and
// fill the wrong fields.
AddOutcome readAddOutcome(wire::Reader& r) {
    AddOutcome o;
    o.commit = readBytes(r);
    o.welcome = readBytes(r);
    o.keyPackageRef = readBytes(r);
    o.epoch = r.u64();
    return o;
}

RemoveOutcome readRemoveOutcome(wire::Reader& r) {
    RemoveOutcome o;
    o.commit = readBytes(r);
    o.removedSignatureKey = readBytes(r);
    o.epoch = r.u64();
    return o;
}

// The public key comes first; swapping the reads would put the secret key in the public field
// unnoticed.
QuizKeyPair readQuizKeyPair(wire::Reader& r) {
    QuizKeyPair k;
    k.publicKey = readBytes(r);
    k.secretKey = readBytes(r);
    return k;
}

} // namespace zeltavo::mlscodec
