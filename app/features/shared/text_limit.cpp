#include "features/shared/text_limit.h"

#include <QTextBoundaryFinder>

namespace zeltavo {

int TextLimit::count(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    while (finder.toNextBoundary() > 0)
        ++characters;
    return characters;
}

QString TextLimit::clip(const QString& text, int max) {
    // A character is at least one UTF-16 unit: a text this short is within the limit.
    if (max < 0 || text.size() <= max)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    qsizetype end = 0;
    while (characters < max) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++characters;
    }
    return text.left(end);
}

} // namespace zeltavo
