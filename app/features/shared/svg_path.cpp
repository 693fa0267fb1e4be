#include "features/shared/svg_path.h"

#include <cmath>
#include <optional>

namespace zeltavo {

namespace {

// Reads the numbers and flags between commands.
class Reader {
public:
    explicit Reader(QStringView data) : _data(data) {}

    void skipSeparators() {
        while (_at < _data.size() && (_data[_at].isSpace() || _data[_at] == u','))
            ++_at;
    }
    bool atEnd() {
        skipSeparators();
        return _at >= _data.size();
    }
    QChar peek() const { return _data[_at]; }
    QChar take() { return _data[_at++]; }

    // Whether a number starts here (after separators).
    bool numberNext() {
        skipSeparators();
        if (_at >= _data.size())
            return false;
        const QChar c = _data[_at];
        return c.isDigit() || c == u'-' || c == u'+' || c == u'.';
    }

    // sign? digits* ("." digits*)? (("e" | "E") sign? digits)?, with at least one digit before the
    // exponent. A second point or a sign ends the number, so "1.5.5" and "1-2" are two numbers each.
    std::optional<qreal> number() {
        if (!numberNext())
            return std::nullopt;
        const qsizetype start = _at;
        if (_data[_at] == u'-' || _data[_at] == u'+')
            ++_at;
        qsizetype digits = 0;
        while (_at < _data.size() && _data[_at].isDigit()) {
            ++_at;
            ++digits;
        }
        if (_at < _data.size() && _data[_at] == u'.') {
            ++_at;
            while (_at < _data.size() && _data[_at].isDigit()) {
                ++_at;
                ++digits;
            }
        }
        if (digits == 0)
            return std::nullopt;
        if (_at < _data.size() && (_data[_at] == u'e' || _data[_at] == u'E')) {
            qsizetype e = _at + 1;
            if (e < _data.size() && (_data[e] == u'-' || _data[e] == u'+'))
                ++e;
            if (e < _data.size() && _data[e].isDigit()) {
                while (e < _data.size() && _data[e].isDigit())
                    ++e;
                _at = e;
            }
        }
        bool ok = false;
        const qreal value = _data.mid(start, _at - start).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return std::nullopt;
        return value;
    }

    // An arc's flag: one character, "0" or "1", which needs no separator after it.
    std::optional<bool> flag() {
        skipSeparators();
        if (_at >= _data.size() || (_data[_at] != u'0' && _data[_at] != u'1'))
            return std::nullopt;
        return _data[_at++] == u'1';
    }

private:
    QStringView _data;
    qsizetype _at = 0;
};

// One cubic for the arc of the unit circle around (cx, cy) from angle t0 to t1, at most a
// quarter turn, mapped onto the ellipse by its radii and rotation.
void arcSegment(QPainterPath& path, qreal cx, qreal cy, qreal t0, qreal t1, qreal rx, qreal ry, qreal sinPhi,
                qreal cosPhi) {
    const qreal a00 = cosPhi * rx;
    const qreal a01 = -sinPhi * ry;
    const qreal a10 = sinPhi * rx;
    const qreal a11 = cosPhi * ry;
    const qreal half = 0.5 * (t1 - t0);
    const qreal k = (8.0 / 3.0) * std::sin(half * 0.5) * std::sin(half * 0.5) / std::sin(half);
    const qreal x1 = cx + std::cos(t0) - k * std::sin(t0);
    const qreal y1 = cy + std::sin(t0) + k * std::cos(t0);
    const qreal x3 = cx + std::cos(t1);
    const qreal y3 = cy + std::sin(t1);
    const qreal x2 = x3 + k * std::sin(t1);
    const qreal y2 = y3 - k * std::cos(t1);
    path.cubicTo(a00 * x1 + a01 * y1, a10 * x1 + a11 * y1, a00 * x2 + a01 * y2, a10 * x2 + a11 * y2,
                 a00 * x3 + a01 * y3, a10 * x3 + a11 * y3);
}

// The elliptical arc from `from` to `to`, found through its centre on the unit circle of the
// ellipse's own frame. Radii too small to reach the end grow until they do; a zero radius is a
// straight line, and an arc that ends where it starts draws nothing.
void arcTo(QPainterPath& path, QPointF from, qreal rx, qreal ry, qreal rotationDegrees, bool large,
           bool sweep, QPointF to) {
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const qreal phi = rotationDegrees * (M_PI / 180.0);
    const qreal sinPhi = std::sin(phi);
    const qreal cosPhi = std::cos(phi);
    const qreal dx = (from.x() - to.x()) / 2;
    const qreal dy = (from.y() - to.y()) / 2;
    const qreal dx1 = cosPhi * dx + sinPhi * dy;
    const qreal dy1 = -sinPhi * dx + cosPhi * dy;
    const qreal reach = dx1 * dx1 / (rx * rx) + dy1 * dy1 / (ry * ry);
    if (reach > 1) {
        rx *= std::sqrt(reach);
        ry *= std::sqrt(reach);
    }
    // Into the frame where the ellipse is the unit circle.
    const qreal a00 = cosPhi / rx;
    const qreal a01 = sinPhi / rx;
    const qreal a10 = -sinPhi / ry;
    const qreal a11 = cosPhi / ry;
    const qreal x0 = a00 * from.x() + a01 * from.y();
    const qreal y0 = a10 * from.x() + a11 * from.y();
    const qreal x1 = a00 * to.x() + a01 * to.y();
    const qreal y1 = a10 * to.x() + a11 * to.y();
    const qreal d = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
    qreal factor = std::sqrt(std::max<qreal>(0, 1 / d - 0.25));
    if (sweep == large)
        factor = -factor;
    const qreal cx = 0.5 * (x0 + x1) - factor * (y1 - y0);
    const qreal cy = 0.5 * (y0 + y1) + factor * (x1 - x0);
    const qreal t0 = std::atan2(y0 - cy, x0 - cx);
    const qreal t1 = std::atan2(y1 - cy, x1 - cx);
    qreal turn = t1 - t0;
    if (turn < 0 && sweep)
        turn += 2 * M_PI;
    else if (turn > 0 && !sweep)
        turn -= 2 * M_PI;
    const int segments = int(std::ceil(std::abs(turn / (M_PI * 0.5 + 0.001))));
    for (int i = 0; i < segments; ++i)
        arcSegment(path, cx, cy, t0 + i * turn / segments, t0 + (i + 1) * turn / segments, rx, ry, sinPhi,
                   cosPhi);
}

// Reads `count` numbers into `out`; false when any is missing.
bool numbers(Reader& reader, qreal* out, int count) {
    for (int i = 0; i < count; ++i) {
        const std::optional<qreal> n = reader.number();
        if (!n)
            return false;
        out[i] = *n;
    }
    return true;
}

} // namespace

QPainterPath svgPath(QStringView data) {
    Reader reader(data);
    QPainterPath path;
    QPointF current;
    QPointF start;     // of the subpath, where a close returns to
    QPointF control;   // the last curve's last control point, for the smooth forms
    QChar previous;    // the last command, lower case
    bool first = true; // the data must begin with a move
    while (!reader.atEnd()) {
        const QChar command = reader.take();
        const QChar kind = command.toLower();
        const bool relative = command == kind;
        if (first && kind != u'm')
            return {};
        first = false;
        if (kind == u'z') {
            path.closeSubpath();
            current = start;
            previous = kind;
            continue;
        }
        // Every other command takes one group of numbers, and repeats for each further group.
        bool once = true;
        while (once || reader.numberNext()) {
            const QPointF origin = relative ? current : QPointF();
            qreal n[7];
            switch (kind.unicode()) {
            case 'm':
                if (!numbers(reader, n, 2))
                    return {};
                current = origin + QPointF(n[0], n[1]);
                if (once) {
                    path.moveTo(current);
                    start = current;
                } else {
                    path.lineTo(current); // further pairs after a move are lines
                }
                break;
            case 'l':
                if (!numbers(reader, n, 2))
                    return {};
                current = origin + QPointF(n[0], n[1]);
                path.lineTo(current);
                break;
            case 'h':
                if (!numbers(reader, n, 1))
                    return {};
                current.setX(origin.x() + n[0]);
                path.lineTo(current);
                break;
            case 'v':
                if (!numbers(reader, n, 1))
                    return {};
                current.setY(origin.y() + n[0]);
                path.lineTo(current);
                break;
            case 'c': {
                if (!numbers(reader, n, 6))
                    return {};
                const QPointF c1 = origin + QPointF(n[0], n[1]);
                control = origin + QPointF(n[2], n[3]);
                current = origin + QPointF(n[4], n[5]);
                path.cubicTo(c1, control, current);
                break;
            }
            case 's': {
                if (!numbers(reader, n, 4))
                    return {};
                // The first control point mirrors the previous cubic's last one, if there was one.
                const QPointF c1 = previous == u'c' || previous == u's' ? 2 * current - control : current;
                control = origin + QPointF(n[0], n[1]);
                current = origin + QPointF(n[2], n[3]);
                path.cubicTo(c1, control, current);
                break;
            }
            case 'q':
                if (!numbers(reader, n, 4))
                    return {};
                control = origin + QPointF(n[0], n[1]);
                current = origin + QPointF(n[2], n[3]);
                path.quadTo(control, current);
                break;
            case 't':
                if (!numbers(reader, n, 2))
                    return {};
                control = previous == u'q' || previous == u't' ? 2 * current - control : current;
                current = origin + QPointF(n[0], n[1]);
                path.quadTo(control, current);
                break;
            case 'a': {
                if (!numbers(reader, n, 3))
                    return {};
                const std::optional<bool> large = reader.flag();
                const std::optional<bool> sweep = large ? reader.flag() : std::nullopt;
                if (!sweep || !numbers(reader, n + 3, 2))
                    return {};
                const QPointF to = origin + QPointF(n[3], n[4]);
                arcTo(path, current, n[0], n[1], n[2], *large, *sweep, to);
                current = to;
                break;
            }
            default:
                return {};
            }
            previous = kind;
            once = false;
        }
    }
    return path;
}

} // namespace zeltavo
