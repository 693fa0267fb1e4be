#pragma once

#include "platform/error.h"

#include <QStringList>

namespace zeltavo {

// An error of the SQLite engine. The message is SQLite's own text, which names tables and
// columns but never values.
class DatabaseError : public Error {
public:
    DatabaseError(QString message, int code = 1, int extendedCode = 1)
        : Error(std::move(message)), _code(code), _extendedCode(extendedCode) {}
    int code() const { return _code; }                 // primary result code (SQLITE_CONSTRAINT, ...)
    int extendedCode() const { return _extendedCode; } // extended result code

private:
    int _code;
    int _extendedCode;
};

// A constraint of the schema refused a statement (primary key, NOT NULL, CHECK).
class ConstraintError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// A companion was refused before any SQL ran; `fields` names the fields at fault.
class InvalidDataError : public Error {
public:
    InvalidDataError(QString table, QStringList fields)
        : Error(QStringLiteral("invalid data for %1: missing %2")
                    .arg(table, fields.join(QStringLiteral(", ")))),
          _fields(std::move(fields)) {}
    const QStringList& fields() const { return _fields; }

private:
    QStringList _fields;
};

} // namespace zeltavo
