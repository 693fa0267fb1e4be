#pragma once

#include "platform/error.h"

namespace zeltavo {

// The native library answered an operation with an error; the message is the library's own text.
class MlsNativeError : public Error {
public:
    using Error::Error;
};

// The native library panicked while running an operation; the message is its panic text.
class MlsNativePanic : public Error {
public:
    using Error::Error;
};

// The bridge was used in the wrong state: not initialised, initialised twice, or the library was
// built for another interface (content hash).
class MlsBridgeStateError : public Error {
public:
    using Error::Error;
};

// The native library could not be found or opened, or lacks an entry.
class MlsLibraryError : public Error {
public:
    using Error::Error;
};

// A reply that is no result: end of stream, an unknown action, an error reply to an operation
// without an error decoder, or a message that is not a byte string.
class MlsReplyError : public Error {
public:
    using Error::Error;
};

} // namespace zeltavo
