#pragma once

#include "core/mls/mls_records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace zeltavo {

// The quiz operations of the native library. Each throws MlsBridgeStateError at once before the
// bridge is initialised.

// A fresh quiz key pair (32-byte public key).
QCoro::Task<QuizKeyPair> quizKeypair();
// The canonical form of an answer; an error reply becomes MlsReplyError, not MlsNativeError.
QCoro::Task<QString> quizNormalize(const QString& answer);
// The answer sealed to the quiz public key, bound to the key package.
QCoro::Task<QByteArray> quizSeal(const QByteArray& publicKey, const QByteArray& keyPackage,
                                 const QByteArray& answer);
// The answer's bytes; fails on any mismatch of key, key package or sealed bytes.
QCoro::Task<QByteArray> quizOpen(const QByteArray& secretKey, const QByteArray& keyPackage,
                                 const QByteArray& sealedAnswer);

} // namespace zeltavo
