#pragma once

#include "bytes.h"

#include <array>
#include <string_view>

namespace zeltavo::native {

// What the library signs with a client's signing key always begins with one of these labels. The
// raw sign operation refuses data that does, so nothing the app signs can pass for a key package,
// a message or a welcome. A new signing label must join kSigningLabels.
inline constexpr std::string_view kKeyPackageSignLabel = "zeltavo-mls key package v1";
inline constexpr std::string_view kContentSignLabel = "zeltavo-mls content v1";
inline constexpr std::string_view kWelcomeSignLabel = "zeltavo-mls welcome v1";
inline constexpr std::array kSigningLabels = {kKeyPackageSignLabel, kContentSignLabel, kWelcomeSignLabel};

inline bool startsWithSigningLabel(ByteView data) {
    for (const std::string_view label : kSigningLabels)
        if (data.size() >= label.size() && equal(data.first(label.size()), view(label)))
            return true;
    return false;
}

} // namespace zeltavo::native
