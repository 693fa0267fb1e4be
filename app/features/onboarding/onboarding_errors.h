#pragma once

#include <QString>

#include <exception>

namespace zeltavo {

// The catalog key shown under the nickname field for a failed sign-up: any answer of the server
// means the nickname was refused; no answer, or a failure outside the request, means the server
// could not be reached.
QString signUpFailureKey(const std::exception& failure);

// The catalog key shown under the code field for a failed device link: an unknown, expired or
// used code (404, 410, 422) cannot succeed by trying again; anything else may.
QString linkFailureKey(const std::exception& failure);

} // namespace zeltavo
