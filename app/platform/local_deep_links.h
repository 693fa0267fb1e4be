#pragma once

#include "platform/deep_links.h"

#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace zeltavo {

// Deep links on Linux. The desktop entry registers the app for its custom scheme and starts it
// with the link as an argument. The first instance listens on a local socket in a folder that
// only this user can enter; a later launch hands its link (or only a wish to be shown) to that
// instance over the socket and exits, so that one instance owns the database and the channel.
class LocalDeepLinks final : public DeepLinks {
    Q_OBJECT
public:
    enum class Start {
        listening, // this is the running instance now
        forwarded, // a running instance took the launch link: this process should exit
        failed,    // no private folder for the socket: runs alone, without forwarded links
    };

    // `socketPath` lies in a folder of its own (see privateSocketPath).
    LocalDeepLinks(QString socketPath, std::optional<QString> launch, QObject* parent = nullptr);
    ~LocalDeepLinks() override;

    // The first argument after the program's name that is a link of the app's scheme or a web
    // link; Qt's own options were already taken out by the application object.
    static std::optional<QString> linkFromArguments(const QStringList& arguments);
    // "<runtime dir>/zeltavo/links", with the folder created private to this user; none when
    // the folder cannot be made private or belongs to somebody else. A development run with a
    // data folder of its own gets a socket of its own, named after that folder.
    static std::optional<QString> privateSocketPath(const QString& dataFolder = {});
    // True when `folder` is a real folder (no link) owned by this user that nobody else may enter.
    static bool isPrivateFolder(const QString& folder);

    // Hands the launch link to the running instance, or becomes the running instance. The hand-
    // over waits at most a few seconds; it runs before the app's window and event loop exist.
    Start start();

    std::optional<QString> launchLink() const override { return _launch; }

    // The longest message a launch may send, in bytes; longer ones are dropped.
    static constexpr qsizetype maxMessageBytes = 8 * 1024;

private:
    bool forward();
    bool listen();
    void onConnection();
    void onReadable(QLocalSocket* socket);

    QString _path;
    std::optional<QString> _launch;
    QLocalServer* _server = nullptr;
};

} // namespace zeltavo
