/*
 * Requests a short-lived link code, shows it with a countdown and then uploads a chat backup
 * sealed with the key that the link carries. A request runs through _issue(), which signs a server
 * challenge when it can, reads the answer into an IssuedLinkCode and hands it to present(). The
 * upload starts after that, so the code is on screen before the backup is ready. Both coroutines
 * take a turn first and check it after waiting, so a superseded run leaves the newer state alone.
 * State changes emit changed() and ticked() together where the time-dependent properties are
 * affected too.
 */
#include "features/devices/device_link_controller.h"

#include "core/approval_bytes.h"
#include "core/base64.h"
#include "core/l10n/app_localizations.h"
#include "core/mls/mls_service.h"
#include "data/archive/chat_archive.h"
#include "data/chat_repository/chat_repository.h"
#include "platform/error.h"
#include "providers.h"

#include <QGuiApplication>

namespace zeltavo {

namespace {

// Turn kinds: the code request and the backup upload.
constexpr int issueTurn = 0;
constexpr int uploadTurn = 1;

// A missing field, a non-string value and an empty string are all treated alike: each throws
// FormatError naming the key.
QString requiredText(const QJsonObject& answer, const char* key) {
    const QJsonValue value = answer.value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty())
        throw FormatError(QStringLiteral("link code answer without %1").arg(QLatin1String(key)));
    return value.toString();
}

} // namespace

// 75 seconds give "1:15" and 5 seconds give "0:05"; minutes are not wrapped into hours, so 3600
// seconds give "60:00".
QString formatCountdown(std::chrono::seconds remaining) {
    const qint64 total = std::max<qint64>(0, remaining.count());
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString prettyLinkCode(const QString& code) {
    if (code.size() != 8)
        return code;
    return code.left(4) + QLatin1Char('-') + code.right(4);
}

// With `now` at 12:00:00, a server expiry of 12:10:00 is cut to 12:05:00, while 12:02:00 is kept.
QDateTime linkCodeExpiry(const QDateTime& serverExpiry, const QDateTime& now) {
    const QDateTime latest = now.addSecs(linkCodeShownFor.count());
    return serverExpiry < latest ? serverExpiry : latest;
}

// Milliseconds are cut to whole seconds, so 1999 ms count as 1 and the last 999 ms already count
// as 0, which makes the code expired.
std::chrono::seconds remainingUntil(const std::optional<QDateTime>& expiresAt, const QDateTime& now) {
    if (!expiresAt)
        return std::chrono::seconds(0);
    return std::chrono::seconds(std::max<qint64>(0, now.msecsTo(*expiresAt) / 1000));
}

IssuedLinkCode readIssuedLinkCode(const QJsonObject& answer, const QString& encodedKey,
                                  const QDateTime& now) {
    IssuedLinkCode issued;
    issued.code = requiredText(answer, "code");
    // The key goes behind "#" because a URL fragment stays with the client: a browser opening the
    // link does not send it in the HTTP request.
    issued.link = requiredText(answer, "link_url") + QStringLiteral("#k=") + encodedKey;
    const QDateTime serverExpiry =
        QDateTime::fromString(requiredText(answer, "expires_at"), Qt::ISODateWithMs);
    if (!serverExpiry.isValid())
        throw FormatError(QStringLiteral("link code answer with a malformed expires_at"));
    issued.expiresAt = linkCodeExpiry(serverExpiry, now);
    return issued;
}

DeviceLinkController::DeviceLinkController(QObject* parent) : DeviceLinkController(Hooks{}, parent) {}

DeviceLinkController::DeviceLinkController(Hooks hooks, QObject* parent)
    : ScreenController(parent), _hooks(std::move(hooks)) {}

DeviceLinkController::~DeviceLinkController() = default;

// Loading and failure take precedence: during a renewal, or after a failed one, the old expiry may
// have passed, yet the screen is not in its expired form.
bool DeviceLinkController::expired() const {
    return !_loading && !_failed && remainingUntil(_expiresAt, _hooks.clock()).count() == 0;
}

QString DeviceLinkController::remainingText() const {
    return formatCountdown(remainingUntil(_expiresAt, _hooks.clock()));
}

void DeviceLinkController::rootReady() {
    if (_started)
        return;
    // Set before the request starts, so a later rootReady() does not ask for a second code.
    _started = true;
    auto issuing = _issue();
    Q_UNUSED(issuing);
}

void DeviceLinkController::renew() {
    if (!canRenew())
        return;
    // The coroutine runs at once up to its first wait, so _loading is already true when this
    // returns and a second tap fails canRenew().
    auto issuing = _issue();
    Q_UNUSED(issuing);
}

void DeviceLinkController::copyLink() {
    if (!canCopy())
        return;
    // canCopy() has checked that _link holds a value, so it can be dereferenced here.
    if (RootController* r = root())
        r->setClipboardText(*_link);
    if (Navigator* nav = navigator(); nav && catalog())
        nav->showSnack(catalog()->copiedLinkFull());
}

void DeviceLinkController::present(const IssuedLinkCode& issued) {
    _code = issued.code;
    _link = issued.link;
    _expiresAt = issued.expiresAt;
    _loading = false;
    _failed = false;
    _startCountdown();
    // Both signals are needed: code and link are announced by changed(), the remaining time and
    // the copy and renew permissions by ticked().
    emit changed();
    emit ticked();
}

void DeviceLinkController::_startCountdown() {
    // Replacing the timer destroys the previous one together with its connection, so a renewed
    // code does not tick twice. The timer counts nothing itself; each tick makes the bindings read
    // the clock again.
    _countdown = std::make_unique<QTimer>();
    _countdown->setInterval(_hooks.tick);
    connect(_countdown.get(), &QTimer::timeout, this, &DeviceLinkController::ticked);
    _countdown->start();
}

QCoro::Task<> DeviceLinkController::_issue() {
    const Turn turn = beginTurn(issueTurn);
    _loading = true;
    _failed = false;
    emit changed();
    emit ticked();

    std::optional<IssuedLinkCode> issued;
    QByteArray key;
    try {
        Providers* container = providers();
        if (!container)
            throw Error(QStringLiteral("no container"));
        const ApiClient api = container->api();
        const std::shared_ptr<MlsService> mls = container->mls();
        const std::optional<Session> session = container->session();
        std::optional<QString> nonce;
        std::optional<QString> signature;
        // Without an MLS service or a session the challenge is skipped, and the request goes out
        // with neither nonce nor signature.
        if (mls && session) {
            auto challenging = api.linkCodeChallenge();
            const QString challenge = co_await std::move(challenging);
            const std::optional<QByteArray> nonceBytes = decodeBase64(challenge);
            if (!nonceBytes)
                throw FormatError(QStringLiteral("link code challenge is not base64"));
            // The signature covers the user id, the device id and the decoded nonce bytes, while
            // the request below carries the nonce in its original base64 form.
            auto signing = mls->signB64(linkCodeBytes(session->userId(), session->deviceId(), *nonceBytes));
            const std::optional<QString> signed_ = co_await std::move(signing);
            // Without a signature the nonce proves nothing: neither is sent.
            if (signed_) {
                nonce = challenge;
                signature = signed_;
            }
        }
        auto creating = api.createLinkCode(nonce, signature);
        const QJsonObject answer = co_await std::move(creating);
        if (!turn.current())
            co_return;
        // A fresh key for each code: the same bytes go into the link and to _uploadBackup(), so
        // the link's holder can open that backup.
        key = ChatArchive::newKey();
        issued = readIssuedLinkCode(answer, ChatArchive::encodeKey(key), _hooks.clock());
    } catch (const std::exception&) {
        issued.reset();
    }
    // Needed for the failure path as well: an older request that threw must not put the failed
    // state over a newer one.
    if (!turn.current())
        co_return;
    if (!issued) {
        // The countdown of an earlier code, if any, goes on.
        _loading = false;
        _failed = true;
        emit changed();
        emit ticked();
        co_return;
    }
    present(*issued);
    auto uploading = _uploadBackup(key);
    Q_UNUSED(uploading);
}

// The key is taken by value because the upload outlives _issue(), whose local copy is gone once
// that coroutine ends.
QCoro::Task<> DeviceLinkController::_uploadBackup(QByteArray key) {
    // Only the newest code's upload speaks for the status line.
    const Turn turn = beginTurn(uploadTurn);
    _backupStatus = BackupPreparing;
    emit changed();
    bool uploaded = false;
    try {
        const std::shared_ptr<ChatRepository> repo = providers() ? providers()->repo() : nullptr;
        if (!repo)
            throw Error(QStringLiteral("no repository"));
        auto publishing = repo->publishLinkBackup(key);
        co_await std::move(publishing);
        uploaded = true;
    } catch (const std::exception&) {
        // A failed upload changes just the backup status; the code and its countdown stay on
        // screen.
        uploaded = false;
    }
    if (!turn.current())
        co_return;
    _backupStatus = uploaded ? BackupReady : BackupFailed;
    emit changed();
}

} // namespace zeltavo
