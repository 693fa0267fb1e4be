#include "core/api/http_client.h"

#include "core/api/low_delay.h"

#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace zeltavo {

namespace {

QJsonValue decodeJson(const QByteArray& body) {
    if (body.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error{};
    // QJsonDocument only takes objects and arrays at the top; wrap so that any JSON value decodes.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

bool isMediaType(const QString& type) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+(\s*;\s*[A-Za-z0-9!#$&^_.+-]+=("[^"\r\n]*"|[A-Za-z0-9!#$&^_.+-]+))*$)"));
    return pattern.match(type).hasMatch();
}

QByteArray encodeQuery(const QList<std::pair<QString, QString>>& query) {
    QByteArray out;
    for (const auto& [key, value] : query) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

QString quoted(const QString& text) {
    QString t = text;
    t.remove('\r').remove('\n').replace('"', QStringLiteral("%22"));
    return t;
}

double timeoutScale = 1.0;

std::chrono::milliseconds scaled(std::chrono::milliseconds timeout) {
    return std::chrono::milliseconds(std::max<qint64>(1, qint64(double(timeout.count()) * timeoutScale)));
}

// Every verb but these may change something on the server.
bool isIdempotent(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// A request body that the transport can read only once. Qt's HTTP layer sends a request again
// when its connection closes before the answer, rewinding the body first; refusing the rewind
// turns that second send into an error (ContentReSendError). A body not read yet may still be
// rewound (the server cannot act on a request without its body); an empty one never is.
class OnceBody final : public QIODevice {
public:
    explicit OnceBody(QByteArray data) : _data(std::move(data)) { open(QIODevice::ReadOnly); }
    // Takes an open, random-access `source`.
    explicit OnceBody(std::unique_ptr<QIODevice> source) : _source(source.release()) {
        _source->setParent(this);
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return _source ? _source->size() : _data.size(); }
    bool reset() override { return seek(0); }
    bool seek(qint64 pos) override {
        // Going back over bytes already handed out, or to the start of an empty body: a resend.
        if (size() == 0 || (_read && pos < _offset))
            return false;
        if (_source && !_source->seek(pos))
            return false;
        _offset = pos;
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char* out, qint64 max) override {
        qint64 n = 0;
        if (_source) {
            n = _source->read(out, max);
        } else {
            n = std::min<qint64>(max, _data.size() - _offset);
            if (n > 0)
                std::memcpy(out, _data.constData() + _offset, size_t(n));
        }
        if (n > 0) {
            _offset += n;
            _read = true;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _data;
    QIODevice* _source = nullptr;
    qint64 _offset = 0; // where the next readData() starts
    bool _read = false;
};

} // namespace

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && !a.host().isEmpty() &&
           a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

HttpError::HttpError(HttpFailure failure, QString message) : Error(std::move(message)), _failure(failure) {}

HttpError::HttpError(int status, QByteArray body, HeaderList headers)
    : Error(QStringLiteral("HTTP status %1").arg(status)), _failure(HttpFailure::BadResponse),
      _status(status), _body(std::move(body)), _headers(std::move(headers)), _json(decodeJson(_body)) {}

std::optional<QString> HttpError::errorCode() const {
    if (!_json.isObject())
        return std::nullopt;
    const QJsonValue code = _json.toObject().value(QLatin1String("error"));
    if (code.isUndefined() || code.isNull())
        return std::nullopt;
    if (!code.isString())
        throw FormatError(QStringLiteral("the server's \"error\" is not a text"));
    return code.toString();
}

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

struct HttpClient::State {
    Options options;
    QNetworkAccessManager nam;
};

HttpClient::HttpClient(Options options) : _state(std::make_shared<State>()) {
    _state->options = std::move(options);
    _state->nam.setAutoDeleteReplies(false);
    _state->nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::scaleTimeoutsForTesting(double factor) {
    timeoutScale = factor > 0 ? factor : 1.0;
}

const HttpClient::Options& HttpClient::options() const {
    return _state->options;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    // Keep the state alive for this call: the client may be dropped while it runs.
    const std::shared_ptr<State> state = _state;
    const Options& options = state->options;

    QByteArray urlText = (request.absolute ? request.path : options.baseUrl + request.path).toUtf8();
    if (!request.query.isEmpty())
        urlText += (urlText.contains('?') ? '&' : '?') + encodeQuery(request.query);
    const QUrl url = QUrl::fromEncoded(urlText);
    if (!url.isValid() || url.scheme().isEmpty())
        throw HttpError(HttpFailure::Request, QStringLiteral("invalid request URL"));

    QNetworkRequest netRequest(url);
    netRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A redirect would take the headers (the bearer token among them) to wherever it points.
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!request.absolute && sameOrigin(url, QUrl(options.baseUrl)))
        for (const auto& [name, value] : options.headers)
            netRequest.setRawHeader(name, value);
    for (const auto& [name, value] : request.headers)
        netRequest.setRawHeader(name, value);

    // Bodies, each owned by the reply once it exists. Requests that may change something on the
    // server always carry a body that can be sent only once, an empty one too.
    const bool once = !isIdempotent(request.method);
    auto onceOrPlain = [once](std::unique_ptr<QIODevice> source) -> std::unique_ptr<QIODevice> {
        if (!once)
            return source;
        return std::make_unique<OnceBody>(std::move(source));
    };
    std::unique_ptr<QIODevice> device;
    std::unique_ptr<QHttpMultiPart> multipart;
    QByteArray data;
    bool hasData = false;
    if (request.jsonBody) {
        netRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                             QByteArrayLiteral("application/json; charset=utf-8"));
        data = *request.jsonBody;
        hasData = true;
    } else if (request.rawBody) {
        if (!request.contentType.isEmpty())
            netRequest.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
        data = *request.rawBody;
        hasData = true;
    } else if (request.multipart) {
        const MultipartFile& part = *request.multipart;
        if (!isMediaType(part.contentType))
            throw FormatError(QStringLiteral("not a media type: %1").arg(part.contentType));
        auto file = std::make_unique<QFile>(part.filePath);
        if (!file->open(QIODevice::ReadOnly))
            throw IoError(QStringLiteral("cannot open the file to upload"));
        multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        for (const auto& [name, value] : part.fields) {
            QHttpPart field;
            field.setHeader(QNetworkRequest::ContentDispositionHeader,
                            QStringLiteral("form-data; name=\"%1\"").arg(quoted(name)));
            field.setBody(value.toUtf8());
            multipart->append(field);
        }
        const QString fileName =
            part.fileName.isEmpty() ? QFileInfo(part.filePath).fileName() : part.fileName;
        QHttpPart filePart;
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
                               .arg(quoted(part.field), quoted(fileName)));
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, part.contentType);
        // Rewinding the whole form rewinds the file: a once-only file makes a once-only form.
        std::unique_ptr<QIODevice> body = onceOrPlain(std::move(file));
        filePart.setBodyDevice(body.get());
        body.release()->setParent(multipart.get());
        multipart->append(filePart);
    } else if (request.uploadFile) {
        if (!request.contentType.isEmpty() && !isMediaType(QString::fromUtf8(request.contentType)))
            throw FormatError(QStringLiteral("not a media type"));
        auto file = std::make_unique<QFile>(*request.uploadFile);
        if (!file->open(QIODevice::ReadOnly))
            throw IoError(QStringLiteral("cannot open the file to upload"));
        if (!request.contentType.isEmpty())
            netRequest.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
        netRequest.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        device = onceOrPlain(std::move(file));
    } else if (once) {
        hasData = true; // an empty body still says Content-Length: 0
    }
    if (hasData && once) {
        if (!netRequest.hasRawHeader("content-length"))
            netRequest.setHeader(QNetworkRequest::ContentLengthHeader, qint64(data.size()));
        device = std::make_unique<OnceBody>(std::move(data));
        hasData = false;
    }
    // Without body bytes the request is all sent when Qt says so; with them, at their end.
    const bool hasBody = multipart || (device && device->size() != 0) || !data.isEmpty();

    QNetworkReply* reply = nullptr;
    if (multipart) {
        reply = state->nam.sendCustomRequest(netRequest, request.method, multipart.get());
        multipart.release()->setParent(reply);
    } else if (device) {
        reply = state->nam.sendCustomRequest(netRequest, request.method, device.get());
        device.release()->setParent(reply);
    } else if (hasData) {
        reply = state->nam.sendCustomRequest(netRequest, request.method, data);
    } else {
        reply = state->nam.sendCustomRequest(netRequest, request.method);
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> replyGuard(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    // Time-outs by phase. Connecting: until the first byte of the body goes out (or the request,
    // when it has no body). Sending: the send time-out, if any, bounds the whole body and is not
    // restarted by progress. Receiving: from the last byte of the body (Qt reports the request
    // sent after its first chunk already) until the answer, restarted by every piece of it, so
    // a slow but steady download is fine.
    enum class Phase { Connecting, Sending, Receiving };
    Phase phase = Phase::Connecting;
    const std::chrono::milliseconds receiveTimeout =
        scaled(request.receiveTimeout.value_or(options.receiveTimeout));
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        timedOut = true;
        reply->abort();
    });
    auto receiving = [&] {
        phase = Phase::Receiving;
        timer.start(receiveTimeout);
    };
    // A body that does not go out in one piece (Qt sends 16 KB at a time) would wait, piece by
    // piece, for the server's delayed acknowledgement: its connection sends without delay.
    bool lowDelay = false;
    QObject::connect(reply, &QNetworkReply::uploadProgress, &timer, [&](qint64 sent, qint64 total) {
        if (sent > 0 && (total < 0 || sent < total) && !lowDelay) {
            lowDelay = true;
            setLowDelayOnConnectionsTo(url);
        }
        if (phase == Phase::Receiving || sent <= 0)
            return;
        if (total > 0 && sent >= total) {
            receiving();
            return;
        }
        if (phase == Phase::Connecting) {
            phase = Phase::Sending;
            if (request.sendTimeout)
                timer.start(scaled(*request.sendTimeout));
            else
                timer.stop();
        }
    });
    QObject::connect(reply, &QNetworkReply::requestSent, &timer, [&] {
        if (!hasBody && phase != Phase::Receiving)
            receiving();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &timer, receiving);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &timer, receiving);

    // A download to a file writes each piece of a successful body as it comes, so that a large
    // file never sits in memory whole; an error body stays in the reply for the HttpError.
    std::unique_ptr<QFile> sink;
    bool sinkFailed = false;
    auto isSuccess = [](int status) { return status >= 200 && status <= 299; };
    auto drainToFile = [&] {
        if (!request.downloadTo || sinkFailed ||
            !isSuccess(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
            return;
        if (!sink) {
            sink = std::make_unique<QFile>(*request.downloadTo);
            if (!sink->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                sinkFailed = true;
                reply->abort();
                return;
            }
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray piece = reply->read(64 * 1024);
            if (piece.isEmpty())
                break;
            if (sink->write(piece) != piece.size()) {
                sinkFailed = true;
                reply->abort();
                return;
            }
        }
    };
    if (request.downloadTo)
        QObject::connect(reply, &QIODevice::readyRead, &timer, drainToFile);
    timer.start(scaled(options.connectTimeout));

    if (!reply->isFinished()) {
        auto finished = qCoro(reply, &QNetworkReply::finished);
        co_await std::move(finished);
    }
    timer.stop();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut)
        throw HttpError(HttpFailure::Timeout, QStringLiteral("request timed out"));
    if (sinkFailed)
        throw IoError(QStringLiteral("cannot write the downloaded file"));
    if (!statusAttr.isValid()) {
        switch (reply->error()) {
        case QNetworkReply::OperationCanceledError:
            throw HttpError(HttpFailure::Cancelled, QStringLiteral("request cancelled"));
        case QNetworkReply::TimeoutError:
            throw HttpError(HttpFailure::Timeout, QStringLiteral("request timed out"));
        case QNetworkReply::ContentReSendError:
            // The connection broke before the answer, and the request may not go out twice.
            throw HttpError(HttpFailure::Connection, QStringLiteral("connection closed before an answer"));
        default:
            throw HttpError(HttpFailure::Connection, reply->errorString());
        }
    }
    const int status = statusAttr.toInt();
    const bool toFile = request.downloadTo && isSuccess(status);
    if (toFile)
        drainToFile();
    QByteArray body = toFile ? QByteArray() : reply->readAll();
    HeaderList headers = reply->rawHeaderPairs();
    if (!isSuccess(status))
        throw HttpError(status, std::move(body), std::move(headers));
    if (reply->error() != QNetworkReply::NoError)
        throw HttpError(HttpFailure::Connection, reply->errorString());
    if (toFile) {
        if (!sink)
            drainToFile(); // an empty body still makes its file
        if (sinkFailed || !sink || !sink->flush())
            throw IoError(QStringLiteral("cannot write the downloaded file"));
        sink->close();
    }

    HttpResponse response;
    response.status = status;
    response.json = request.wantBytes ? QJsonValue(QJsonValue::Undefined) : decodeJson(body);
    response.body = std::move(body);
    response.headers = std::move(headers);
    co_return response;
}

} // namespace zeltavo
