/*
 * Builds the replies the client gives itself: each is a function-local static, made on first use
 * and then shared by reference for the rest of the run, so repeated calls allocate nothing new.
 */
#include "core/phoenix/phoenix_reply.h"

namespace zeltavo {

namespace {
PhoenixReply errorReply(const char* reason) {
    return PhoenixReply{QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("reason"), QString::fromLatin1(reason)}}};
}
} // namespace

const PhoenixReply& PhoenixReply::ok() {
    static const PhoenixReply reply{QStringLiteral("ok"), QJsonObject()};
    return reply;
}

const PhoenixReply& PhoenixReply::disconnected() {
    static const PhoenixReply reply = errorReply("disconnected");
    return reply;
}

const PhoenixReply& PhoenixReply::timeout() {
    static const PhoenixReply reply = errorReply("timeout");
    return reply;
}

} // namespace zeltavo
