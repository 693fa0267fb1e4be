/*
 * Measures how deeply stored content nests by scanning its written text, and swaps text past the
 * limit for one fixed malformed payload.
 */
#include "data/archive/content_depth.h"

#include "core/json/ordered_json.h"
#include "data/archive/json_scan.h"

namespace zeltavo {

const QByteArray& malformedContent() {
    static const QByteArray text = QByteArrayLiteral(R"({"payload":{"type":"malformed"}})");
    return text;
}

QByteArray storableContentText(const OrderedJsonValue& content) {
    QByteArray text;
    content.writeTo(text);
    return nestsTooDeep(text) ? malformedContent() : text;
}

bool nestsTooDeep(QByteArrayView text) {
    bool refusedAsTooDeep = false;
    const std::optional<json_scan::Scanned> scanned = json_scan::scan(text, &refusedAsTooDeep);
    // A top-level object still scans at maxNesting + 1 levels, so success needs the comparison
    // too.
    return scanned ? scanned->depth > maxContentDepth : refusedAsTooDeep;
}

} // namespace zeltavo
