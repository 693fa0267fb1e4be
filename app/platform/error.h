#pragma once

#include <QString>

#include <exception>
#include <string>

namespace zeltavo {

// Root of every domain exception. The message is for developers; screens map types, not texts.
class Error : public std::exception {
public:
    explicit Error(QString message = {}) : _message(std::move(message)), _utf8(_message.toStdString()) {}
    const char* what() const noexcept override { return _utf8.c_str(); }
    const QString& message() const { return _message; }

private:
    QString _message;
    std::string _utf8;
};

// A value of the wrong type or shape (a server answer, a stored text, an argument).
class FormatError : public Error {
public:
    using Error::Error;
};

// A value outside the accepted range (too short, too long, out of bounds).
class RangeError : public Error {
public:
    using Error::Error;
};

} // namespace zeltavo

namespace zeltavo {

// A local file could not be opened, read or written.
class IoError : public Error {
public:
    using Error::Error;
};

} // namespace zeltavo
