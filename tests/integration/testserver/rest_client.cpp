/*
 * Sends HTTP requests through a shared QNetworkAccessManager and blocks until each is answered or
 * given up. sendJson serialises its object and passes it to send; send and upload both add the
 * bearer token when there is one and hand their reply to finish, which waits, takes ownership and
 * turns it into an HttpResult. HTTP error statuses are ordinary results here, left for the caller
 * to compare.
 */
#include "rest_client.h"

#include "run_task.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace zeltavo::test {

QByteArray HttpResult::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

RestClient::RestClient(QNetworkAccessManager& nam, QString baseUrl, QString token)
    : _nam(nam), _baseUrl(std::move(baseUrl)), _token(std::move(token)) {}

HttpResult RestClient::sendJson(const QByteArray& method, const QString& path,
                                const QJsonObject& body) const {
    return send(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

HttpResult RestClient::send(const QByteArray& method, const QString& path, std::optional<QByteArray> body,
                            const QByteArray& contentType,
                            const QList<std::pair<QByteArray, QByteArray>>& headers) const {
    QNetworkRequest request(QUrl(_baseUrl + path));
    if (!_token.isEmpty())
        request.setRawHeader("authorization", "Bearer " + _token.toLatin1());
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply =
        body ? _nam.sendCustomRequest(request, method, *body) : _nam.sendCustomRequest(request, method);
    return finish(reply);
}

HttpResult RestClient::upload(const QString& path, const QByteArray& fileName, const QByteArray& contentType,
                              const QByteArray& data) const {
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"file\"; filename=\"") + fileName + "\"");
    part.setBody(data);
    multipart->append(part);
    QNetworkRequest request(QUrl(_baseUrl + path));
    if (!_token.isEmpty())
        request.setRawHeader("authorization", "Bearer " + _token.toLatin1());
    QNetworkReply* reply = _nam.post(request, multipart);
    // post does not take ownership of the multipart, which must outlive the transfer; as a child
    // of the reply it is deleted along with it.
    multipart->setParent(reply);
    return finish(reply);
}

HttpResult RestClient::finish(QNetworkReply* reply) const {
    std::unique_ptr<QNetworkReply> owner(reply);
    waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20));
    HttpResult result;
    // After 20 seconds the request is dropped and the default result, with status 0, is returned.
    if (!reply->isFinished()) {
        reply->abort();
        return result;
    }
    // Without an HTTP answer the attribute is an invalid QVariant, and toInt makes it 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    // A body that is not JSON yields a null document, so isObject stays false and json empty.
    const QJsonDocument document = QJsonDocument::fromJson(result.body);
    result.isObject = document.isObject();
    result.json = document.object();
    return result;
}

} // namespace zeltavo::test
