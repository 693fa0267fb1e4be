#pragma once

#include "platform/error.h"

#include <QString>

namespace zeltavo {

enum class InviteRejectReason { expired, alreadyPending, full };

// "InviteRejectReason." followed by the value's name.
QString toString(InviteRejectReason reason);

// The invite cannot be used: expired (410), a join request already pending, or the room full.
class InviteRejected : public Error {
public:
    explicit InviteRejected(InviteRejectReason reason) : Error(toString(reason)), _reason(reason) {}
    InviteRejectReason reason() const { return _reason; }

    static const InviteRejected& expired();
    static const InviteRejected& alreadyPending();
    static const InviteRejected& full();

private:
    InviteRejectReason _reason;
};

// The invite asks for a quiz answer and none was given.
class QuizRequired : public Error {
public:
    QuizRequired() : Error(QStringLiteral("QuizRequired")) {}
    static const QuizRequired& instance();
};

// The join request was closed before it could be acknowledged.
class JoinClosed : public Error {
public:
    JoinClosed() : Error(QStringLiteral("JoinClosed")) {}
    static const JoinClosed& instance();
};

// The server refused to start a signing-key rotation; `code` is its error code.
class RekeyConflict : public Error {
public:
    explicit RekeyConflict(QString code)
        : Error(QStringLiteral("RekeyConflict(%1)").arg(code)), _code(std::move(code)) {}
    const QString& code() const { return _code; }

private:
    QString _code;
};

// A success answer without the shape its operation reads (not JSON, a missing key, a value of
// another type, a list element that is not an object).
class ResponseFormatError : public FormatError {
public:
    using FormatError::FormatError;
};

} // namespace zeltavo
