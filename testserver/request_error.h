#pragma once

#include <QJsonObject>
#include <QString>

#include <exception>
#include <utility>

namespace zeltavo::testserver {

// A refusal with an HTTP status and the code that goes into the body's "error". The realtime
// channel turns the same refusals into error replies with the code as "reason".
class RequestError : public std::exception {
public:
    RequestError(int status, QString code, QJsonObject extra = {})
        : _status(status), _code(std::move(code)), _extra(std::move(extra)) {}

    int status() const { return _status; }
    const QString& code() const { return _code; }
    QJsonObject body() const {
        QJsonObject body = _extra;
        body.insert(QStringLiteral("error"), _code);
        return body;
    }
    const char* what() const noexcept override { return "request refused"; }

private:
    int _status;
    QString _code;
    QJsonObject _extra;
};

} // namespace zeltavo::testserver
