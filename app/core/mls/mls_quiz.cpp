/*
 * Forwards the free quiz functions to the bridge API without a client, as plain functions, so a
 * bridge that is not ready throws before a task is returned.
 */
#include "core/mls/mls_quiz.h"

#include "core/mls/mls_bridge.h"
#include "core/mls/mls_bridge_api.h"

namespace zeltavo {

QCoro::Task<QuizKeyPair> quizKeypair() {
    return MlsBridge::api().quizKeypair();
}

QCoro::Task<QString> quizNormalize(const QString& answer) {
    return MlsBridge::api().quizNormalize(answer);
}

// Key, key package and answer share one type, so a wrong argument order compiles; keep the order
// shown.
QCoro::Task<QByteArray> quizSeal(const QByteArray& publicKey, const QByteArray& keyPackage,
                                 const QByteArray& answer) {
    return MlsBridge::api().quizSeal(publicKey, keyPackage, answer);
}

QCoro::Task<QByteArray> quizOpen(const QByteArray& secretKey, const QByteArray& keyPackage,
                                 const QByteArray& sealedAnswer) {
    return MlsBridge::api().quizOpen(secretKey, keyPackage, sealedAnswer);
}

} // namespace zeltavo
