#include "core/api/http_client.h"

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
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+(\s*;\s*[A-Za-z0-9!#$&^_.+-]+=("[^"\r\n]*"|[A-Za-z0-9!#$&^_.+-]+))*$)"));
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

} // namespace

HttpError::HttpError(HttpFailure failure, QString message) : Error(std::move(message)), _failure(failure) {}

HttpError::HttpError(int status, QByteArray body, HeaderList headers)
    : Error(QStringLiteral("HTTP status %1").arg(status)), _failure(HttpFailure::BadResponse), _status(status),
      _body(std::move(body)), _headers(std::move(headers)), _json(decodeJson(_body)) {}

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
}

HttpClient::~HttpClient() = default;

const HttpClient::Options& HttpClient::options() const { return _state->options; }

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
    if (!request.absolute)
        for (const auto& [name, value] : options.headers)
            netRequest.setRawHeader(name, value);
    for (const auto& [name, value] : request.headers)
        netRequest.setRawHeader(name, value);

    // Bodies, each owned by the reply once it exists.
    std::unique_ptr<QIODevice> device;
    std::unique_ptr<QHttpMultiPart> multipart;
    QByteArray data;
    bool hasData = false;
    if (request.jsonBody) {
        netRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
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
        const QString fileName = part.fileName.isEmpty() ? QFileInfo(part.filePath).fileName() : part.fileName;
        QHttpPart filePart;
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(quoted(part.field), quoted(fileName)));
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, part.contentType);
        filePart.setBodyDevice(file.get());
        file.release()->setParent(multipart.get());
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
        device = std::move(file);
    } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        hasData = true; // an empty body still says Content-Length: 0
    }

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
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> replyGuard(reply, [](QNetworkReply* r) { r->deleteLater(); });

    // Time-outs by phase: connecting (and sending without a send time-out), sending, receiving.
    // The receive time-out counts from the last sign of life, so a slow but steady download is fine.
    const std::chrono::milliseconds receiveTimeout = request.receiveTimeout.value_or(options.receiveTimeout);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    bool receiving = false;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &timer, [&](qint64 sent, qint64) {
        if (receiving || sent <= 0)
            return;
        if (request.sendTimeout)
            timer.start(*request.sendTimeout);
        else
            timer.stop();
    });
    auto lifeSign = [&] {
        receiving = true;
        timer.start(receiveTimeout);
    };
    QObject::connect(reply, &QNetworkReply::requestSent, &timer, lifeSign);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &timer, lifeSign);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &timer, lifeSign);
    timer.start(options.connectTimeout);

    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    timer.stop();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut)
        throw HttpError(HttpFailure::Timeout, QStringLiteral("request timed out"));
    if (!statusAttr.isValid()) {
        switch (reply->error()) {
        case QNetworkReply::OperationCanceledError:
            throw HttpError(HttpFailure::Cancelled, QStringLiteral("request cancelled"));
        case QNetworkReply::TimeoutError:
            throw HttpError(HttpFailure::Timeout, QStringLiteral("request timed out"));
        default:
            throw HttpError(HttpFailure::Connection, reply->errorString());
        }
    }
    const int status = statusAttr.toInt();
    QByteArray body = reply->readAll();
    HeaderList headers = reply->rawHeaderPairs();
    if (status < 200 || status > 299)
        throw HttpError(status, std::move(body), std::move(headers));
    if (reply->error() != QNetworkReply::NoError)
        throw HttpError(HttpFailure::Connection, reply->errorString());

    HttpResponse response;
    response.status = status;
    response.json = request.wantBytes ? QJsonValue(QJsonValue::Undefined) : decodeJson(body);
    response.body = std::move(body);
    response.headers = std::move(headers);
    co_return response;
}

} // namespace zeltavo
