#pragma once

#include <stdexcept>
#include <string>

namespace zeltavo::native {

// An operation failed in an expected way; its text goes to the app as the error reply. Texts
// never carry key material or message content.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

} // namespace zeltavo::native
