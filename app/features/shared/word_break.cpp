/*
 * Cuts the text into alternating runs of spaces and non-spaces and appends them in order,
 * rewriting only the non-space runs that hold Hangul. Those are split into grapheme clusters, so a
 * joiner lands between clusters and not inside one. Nothing is kept between calls.
 */
#include "features/shared/word_break.h"

#include <QStringView>
#include <QTextBoundaryFinder>

namespace zeltavo {

namespace {

constexpr char16_t wordJoiner = 0x2060;

bool isHangul(char32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

// Hangul lies in the BMP, so code units are enough: surrogates never fall in its ranges.
bool hasHangul(QStringView text) {
    for (const QChar c : text)
        if (isHangul(c.unicode()))
            return true;
    return false;
}

// The run's grapheme clusters joined with word joiners; one already there is not doubled.
QString joined(QStringView run) {
    QString out;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run);
    qsizetype start = 0;
    // toNextBoundary() gives -1 past the last boundary, which ends the loop: three one-unit
    // syllables yield 1, 2, 3, then -1.
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        const QStringView cluster = run.mid(start, end - start);
        const bool joinerHere = cluster == QStringView(&wordJoiner, 1);
        // A joiner already in the run is a cluster of its own, so both sides of it are checked.
        if (!out.isEmpty() && !joinerHere && !out.endsWith(QChar(wordJoiner)))
            out += QChar(wordJoiner);
        out += cluster;
        start = end;
    }
    return out;
}

bool isSpaceAt(QStringView text, qsizetype i, qsizetype* width) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::isSpace(QChar::surrogateToUcs4(c, text[i + 1]));
    }
    *width = 1;
    return c.isSpace();
}

} // namespace

QString keepWords(const QString& text) {
    if (!hasHangul(text))
        return text;
    QString out;
    // Enough for the worst case: n one-unit clusters take n - 1 joiners, 2n - 1 units in all.
    out.reserve(text.size() * 2);
    const QStringView all(text);
    qsizetype i = 0;
    while (i < all.size()) {
        qsizetype width = 0;
        const bool space = isSpaceAt(all, i, &width);
        // The width is 1 or 2, so each pass moves forward.
        qsizetype end = i + width;
        while (end < all.size()) {
            qsizetype w = 0;
            if (isSpaceAt(all, end, &w) != space)
                break;
            end += w;
        }
        const QStringView run = all.mid(i, end - i);
        out += !space && hasHangul(run) ? joined(run) : run.toString();
        i = end;
    }
    return out;
}

} // namespace zeltavo
