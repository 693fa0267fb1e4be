#include "features/shared/text_limit.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace zeltavo {

namespace {

// The nearest character boundary of `text` at or before `at`.
qsizetype boundaryAtOrBefore(const QString& text, qsizetype at) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(at);
    if (finder.isAtBoundary())
        return at;
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

// The nearest character boundary of `text` at or after `at`.
qsizetype boundaryAtOrAfter(const QString& text, qsizetype at) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(at);
    if (finder.isAtBoundary())
        return at;
    const qsizetype next = finder.toNextBoundary();
    return next < 0 ? text.size() : next;
}

} // namespace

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

TextLimit::Edit TextLimit::edit(const QString& before, const QString& after, int cursor, int max) {
    const int at = std::clamp(cursor, 0, int(after.size()));
    if (max < 0 || (after.size() <= max) || count(after) <= max)
        return {after, at};

    // Where the new text lies: the edit ends at the cursor when the text after it is what
    // followed before (typing, pasting, an input method's commit); otherwise the span between
    // the longest common start and end.
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype tail = after.size() - at;
    if (tail > before.size() || !QStringView(before).endsWith(QStringView(after).mid(at))) {
        tail = 0;
        while (tail < shorter && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
            ++tail;
    }
    qsizetype head = 0;
    const qsizetype headLimit = std::min(after.size() - tail, before.size() - tail);
    while (head < headLimit && before[head] == after[head])
        ++head;
    qsizetype start = head;
    qsizetype end = after.size() - tail;
    if (end <= start)
        return {after, at}; // nothing came in
    // Whole characters of what the field shows now.
    start = boundaryAtOrBefore(after, start);
    end = boundaryAtOrAfter(after, end);

    const QString rest = after.mid(end);
    // Every character of the new text kept adds at least one to the count, less one where it
    // joins the text before it: more than max + 1 of them never fit.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, after);
    finder.setPosition(start);
    qsizetype kept = start;
    for (int taken = 0; taken <= max + 1; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0 || next >= end)
            break;
        if (count(after.left(next) + rest) <= max)
            kept = next;
    }
    return {after.left(kept) + rest, int(kept)};
}

QVariantMap TextLimit::limitEdit(const QString& before, const QString& after, int cursor, int max) {
    const Edit result = edit(before, after, cursor, max);
    return {{QStringLiteral("text"), result.text}, {QStringLiteral("cursor"), result.cursor}};
}

} // namespace zeltavo
