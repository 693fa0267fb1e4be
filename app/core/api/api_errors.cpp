/*
 * Gives the invite refusal reasons their texts and supplies shared instances of the join errors,
 * each built on first use. Throwing one throws a copy, so the shared object stays unchanged.
 */
#include "core/api/api_errors.h"

namespace zeltavo {

QString toString(InviteRejectReason reason) {
    switch (reason) {
    case InviteRejectReason::expired:
        return QStringLiteral("InviteRejectReason.expired");
    case InviteRejectReason::alreadyPending:
        return QStringLiteral("InviteRejectReason.alreadyPending");
    case InviteRejectReason::full:
        return QStringLiteral("InviteRejectReason.full");
    }
    // Reached only by a value outside the enumerators; without it the function would end with no
    // return value.
    return {};
}

const InviteRejected& InviteRejected::expired() {
    static const InviteRejected value(InviteRejectReason::expired);
    return value;
}
const InviteRejected& InviteRejected::alreadyPending() {
    static const InviteRejected value(InviteRejectReason::alreadyPending);
    return value;
}
const InviteRejected& InviteRejected::full() {
    static const InviteRejected value(InviteRejectReason::full);
    return value;
}
const QuizRequired& QuizRequired::instance() {
    static const QuizRequired value;
    return value;
}
const JoinClosed& JoinClosed::instance() {
    static const JoinClosed value;
    return value;
}

} // namespace zeltavo
