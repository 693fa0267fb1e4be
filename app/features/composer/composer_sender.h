#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zeltavo {

class ChatRepository;

// What the composer sends through: the repository's send calls, so the batch rules can be
// checked against a scripted sender.
class ComposerSender {
public:
    virtual ~ComposerSender() = default;
    virtual QCoro::Task<> sendImage(QString roomId, QString path, int width, int height,
                                    QString clientMsgId) = 0;
    virtual QCoro::Task<> sendFile(QString roomId, QString path, QString clientMsgId, QString mime,
                                   QString name, qint64 size) = 0;
    virtual QCoro::Task<> sendText(QString roomId, QString text, std::optional<qint64> replyToSeq) = 0;
    virtual QCoro::Task<> sendSticker(QString roomId, QString setId, QString stickerId) = 0;
};

// The repository's own send calls.
std::shared_ptr<ComposerSender> repositorySender(std::shared_ptr<ChatRepository> repo);

} // namespace zeltavo
