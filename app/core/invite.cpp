/*
 * Finds codes in free text with regular expressions: each extractor picks its pattern and
 * firstCapture takes the leftmost match. Codes are then lowered, while the backup key is returned
 * as found. Patterns that name the invite host are built on each call, the others once.
 */
#include "core/invite.h"

#include "core/config.h"

#include <QRegularExpression>

namespace zeltavo {

namespace {

const QString codeGroup = QStringLiteral("([a-zA-Z2-7]{8})");

// Compiled once, inside the thread-safe static initialisation, so that later matches from any
// thread only read it.
QRegularExpression compiled(const QString& pattern) {
    QRegularExpression re(pattern);
    re.optimize();
    return re;
}

// The invite host can be changed by tests, so the patterns that contain it are built per call.
QString escapedInviteHost() {
    return QRegularExpression::escape(Config::inviteHost());
}

QRegularExpression _urlPattern() {
    return QRegularExpression(escapedInviteHost() + QStringLiteral("/r/") + codeGroup);
}

const QRegularExpression& _codePattern() {
    // The checks on both sides keep a piece of a longer word from passing as a code: "abcdefghi"
    // gives no match at all.
    static const QRegularExpression pattern =
        compiled(QStringLiteral("(?<![a-zA-Z0-9])([a-zA-Z2-7]{8})(?![a-zA-Z0-9])"));
    return pattern;
}

QRegularExpression _bindPattern() {
    return QRegularExpression(QStringLiteral("(?:") + escapedInviteHost() +
                              QStringLiteral("|zeltavo:/|zeltavo)/b/") + codeGroup);
}

const QRegularExpression& _linkPattern() {
    static const QRegularExpression pattern = compiled(QStringLiteral("zeltavo://link/([a-zA-Z2-7]{8})"));
    return pattern;
}

const QRegularExpression& _linkKeyPattern() {
    static const QRegularExpression pattern = compiled(QStringLiteral("#k=([A-Za-z0-9_-]{43})"));
    return pattern;
}

// The wanted text must be group 1 of the pattern, so any group before it has to be non-capturing,
// as in _bindPattern.
std::optional<QString> firstCapture(const QRegularExpression& pattern, const QString& text) {
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<QString> lowered(std::optional<QString> code) {
    if (code)
        return code->toLower();
    return std::nullopt;
}

} // namespace

std::optional<QString> extractInviteCode(const QString& text) {
    // The link goes first because an ordinary eight-letter word also fits the bare pattern: in
    // "tomorrow zeltavo.app/r/ABCD2345" the link gives "abcd2345", where the bare search would
    // give "tomorrow".
    if (auto code = firstCapture(_urlPattern(), text))
        return code->toLower();
    return lowered(firstCapture(_codePattern(), text));
}

std::optional<QString> extractBindCode(const QString& text) {
    return lowered(firstCapture(_bindPattern(), text));
}

std::optional<QString> extractLinkCode(const QString& text) {
    return lowered(firstCapture(_linkPattern(), text));
}

std::optional<QString> extractLinkBackupKey(const QString& text) {
    // Upper and lower case are distinct characters of the key, so lowering it would change it.
    return firstCapture(_linkKeyPattern(), text);
}

} // namespace zeltavo
