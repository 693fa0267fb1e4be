/*
 * Adapts the chat repository to the ComposerSender interface, so that a batch sends through the
 * repository's calls. The send methods move their by-value arguments into the repository call and
 * then await the task it returns, so an exception thrown there reaches whoever awaits the send.
 */
#include "features/composer/composer_sender.h"

#include "data/chat_repository/chat_repository.h"

namespace zeltavo {

namespace {

class RepositorySender final : public ComposerSender {
public:
    explicit RepositorySender(std::shared_ptr<ChatRepository> repo) : _repo(std::move(repo)) {}

    QCoro::Task<> sendImage(QString roomId, QString path, int width, int height,
                            QString clientMsgId) override {
        // The coroutine frame holds its own reference, so the repository outlives a suspended send
        // even if this sender is released meanwhile.
        auto repo = _repo;
        auto sending =
            repo->sendImage(std::move(roomId), std::move(path), width, height, std::move(clientMsgId));
        co_await std::move(sending);
    }
    QCoro::Task<> sendFile(QString roomId, QString path, QString clientMsgId, QString mime, QString name,
                           qint64 size) override {
        auto repo = _repo;
        // The repository takes the client message id last, the interface third; as these are all
        // QStrings, a swapped pair would still compile.
        auto sending = repo->sendFile(std::move(roomId), std::move(path), std::move(mime), std::move(name),
                                      size, std::move(clientMsgId));
        co_await std::move(sending);
    }
    QCoro::Task<> sendText(QString roomId, QString text, std::optional<qint64> replyToSeq) override {
        auto repo = _repo;
        auto sending = repo->sendText(std::move(roomId), std::move(text), replyToSeq);
        co_await std::move(sending);
    }
    QCoro::Task<> sendSticker(QString roomId, QString setId, QString stickerId) override {
        auto repo = _repo;
        auto sending = repo->sendSticker(std::move(roomId), std::move(setId), std::move(stickerId));
        co_await std::move(sending);
    }

private:
    std::shared_ptr<ChatRepository> _repo;
};

} // namespace

std::shared_ptr<ComposerSender> repositorySender(std::shared_ptr<ChatRepository> repo) {
    // No repository means no sender at all, since the send methods dereference _repo.
    if (!repo)
        return nullptr;
    return std::make_shared<RepositorySender>(std::move(repo));
}

} // namespace zeltavo
