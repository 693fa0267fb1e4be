#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>

#include <optional>
#include <utility>

namespace zeltavo::test {

// One answer as it came over the wire.
struct HttpResult {
    int status = 0; // 0 when no answer came (connection failure, time-out)
    QByteArray body;
    QJsonObject json; // empty unless the body is a JSON object
    bool isObject = false;
    QList<std::pair<QByteArray, QByteArray>> headers;

    QString error() const { return json.value("error").toString(); }
    QByteArray header(const QByteArray& name) const;
};

// Plain HTTP to the test server, one request at a time, with an optional bearer token.
class RestClient {
public:
    RestClient(QNetworkAccessManager& nam, QString baseUrl, QString token = {});

    HttpResult get(const QString& path) const { return send("GET", path); }
    HttpResult del(const QString& path) const { return send("DELETE", path); }
    HttpResult post(const QString& path, const QJsonObject& body = {}) const {
        return sendJson("POST", path, body);
    }
    HttpResult put(const QString& path, const QJsonObject& body) const { return sendJson("PUT", path, body); }
    HttpResult patch(const QString& path, const QJsonObject& body) const {
        return sendJson("PATCH", path, body);
    }
    HttpResult sendJson(const QByteArray& method, const QString& path, const QJsonObject& body) const;
    HttpResult send(const QByteArray& method, const QString& path, std::optional<QByteArray> body = {},
                    const QByteArray& contentType = "application/json",
                    const QList<std::pair<QByteArray, QByteArray>>& headers = {}) const;
    // A multipart/form-data upload with one part named "file".
    HttpResult upload(const QString& path, const QByteArray& fileName, const QByteArray& contentType,
                      const QByteArray& data) const;

private:
    HttpResult finish(class QNetworkReply* reply) const;

    QNetworkAccessManager& _nam;
    QString _baseUrl;
    QString _token;
};

} // namespace zeltavo::test
