/*
 * Lets one instance own a local socket and later launches pass it their link. start() first checks
 * the socket's folder, then tries to hand over, and listens only if that gets no answer. The
 * exchange is one line of UTF-8, possibly empty, answered by "ok". The sending side blocks with
 * timeouts, while the receiving side is driven by signals and keeps each connection's bytes on its
 * socket until the line is complete.
 */
#include "platform/local_deep_links.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

namespace zeltavo {

namespace {

// Applies to each wait on its own (connect, write, each round of reading), not to the hand-over as
// a whole.
constexpr int handOverMs = 2000;
// A launch that connects but never finishes its message is cut off.
constexpr int slowSenderMs = 5000;
const QByteArray answer = QByteArrayLiteral("ok\n");

// Only a process of this same user may hand links over. The folder already keeps others out;
// the peer's credentials are checked as well, in case the folder's rights were ever widened.
bool peerIsThisUser(const QLocalSocket& socket) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == geteuid();
#else
    Q_UNUSED(socket);
    return true;
#endif
}

} // namespace

LocalDeepLinks::LocalDeepLinks(QString socketPath, std::optional<QString> launch, QObject* parent)
    : DeepLinks(parent), _path(std::move(socketPath)), _launch(std::move(launch)) {}

LocalDeepLinks::~LocalDeepLinks() = default;

// Starts at 1, since argument 0 is the program. The scheme check lets options and plain file paths
// fall through, and a match is returned as typed, not as QUrl would write it.
std::optional<QString> LocalDeepLinks::linkFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const QUrl url(argument, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("zeltavo") || scheme == QLatin1String("https") ||
                              scheme == QLatin1String("http")))
            return argument;
    }
    return std::nullopt;
}

bool LocalDeepLinks::isPrivateFolder(const QString& folder) {
    const QFileInfo info(folder);
    // isDir() follows links, so a link to a directory has to be refused separately.
    if (!info.exists() || !info.isDir() || info.isSymLink() || info.ownerId() != uint(geteuid()))
        return false;
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // One bit for group or others is enough to refuse: 0700 passes, 0750 doesn't.
    return (info.permissions() & others) == 0;
}

std::optional<QString> LocalDeepLinks::privateSocketPath(const QString& dataFolder) {
    // Qt gives the user's runtime folder and makes sure it is the user's own and private.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return std::nullopt;
    const QString folder = runtime + QStringLiteral("/zeltavo");
    // A folder that already exists keeps its rights; the check below judges old and new alike, and
    // also catches a failed mkdir.
    if (!QFileInfo::exists(folder))
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!isPrivateFolder(folder))
        return std::nullopt;
    if (dataFolder.isEmpty())
        return folder + QStringLiteral("/links");
    // Sixteen hex digits of the hash keep the name equally short however long the folder's path
    // is; Unix socket paths have a small length limit.
    const QByteArray key = QCryptographicHash::hash(QFileInfo(dataFolder).absoluteFilePath().toUtf8(),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    return folder + QStringLiteral("/links-") + QString::fromLatin1(key);
}

LocalDeepLinks::Start LocalDeepLinks::start() {
    if (!isPrivateFolder(QFileInfo(_path).absolutePath()))
        return Start::failed;
    if (forward())
        return Start::forwarded;
    return listen() ? Start::listening : Start::failed;
}

bool LocalDeepLinks::forward() {
    QLocalSocket socket;
    socket.connectToServer(_path);
    if (!socket.waitForConnected(handOverMs))
        return false;
    // One line: the link (empty for none), then the running instance's answer.
    QByteArray message = _launch.value_or(QString()).toUtf8() + '\n';
    // The newline counts: a link of 8191 bytes makes 8192 and still goes, and onReadable takes it,
    // as its newline sits at index 8191.
    if (message.size() > maxMessageBytes)
        message = QByteArrayLiteral("\n"); // no link is that long: only bring the running one forward
    socket.write(message);
    if (!socket.waitForBytesWritten(handOverMs))
        return false;
    QByteArray reply;
    // The answer can arrive in pieces, so reading goes on until three bytes are there or a wait
    // fails.
    while (reply.size() < answer.size() && socket.waitForReadyRead(handOverMs))
        reply += socket.readAll();
    return reply.startsWith(answer);
}

bool LocalDeepLinks::listen() {
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &LocalDeepLinks::onConnection);
    if (_server->listen(_path))
        return true;
    // Nobody answered on it, so the socket file is left over from an instance that ended badly.
    QLocalServer::removeServer(_path);
    return _server->listen(_path);
}

void LocalDeepLinks::onConnection() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QTimer::singleShot(slowSenderMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // Bytes that arrived before the connect above may raise no new readyRead.
        if (socket->bytesAvailable() > 0)
            onReadable(socket);
    }
}

void LocalDeepLinks::onReadable(QLocalSocket* socket) {
    QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
    const qsizetype end = buffered.indexOf('\n');
    if (end < 0) {
        // With 8192 bytes and no newline the line can no longer fit, so the sender is cut off
        // instead of buffered further.
        if (buffered.size() >= maxMessageBytes)
            socket->abort();
        else
            socket->setProperty("buffered", buffered);
        return;
    }
    if (end >= maxMessageBytes) {
        socket->abort();
        return;
    }
    const QString link = QString::fromUtf8(buffered.left(end)).trimmed();
    socket->setProperty("buffered", QVariant());
    // The answer is written before the signals are emitted, and disconnectFromServer() sends what
    // is still pending before it closes. An empty link only activates the app.
    socket->write(answer);
    socket->disconnectFromServer();
    emit activationRequested();
    if (!link.isEmpty())
        offer(link);
}

} // namespace zeltavo
