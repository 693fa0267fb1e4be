// Draws the built-in sticker sets and writes them, with their manifest, under an assets folder:
//   stickers/manifest.json, stickers/<set>/<id>.webp (still), stickers-anim/<set>/<id>.webp (animated).
// Run by hand when the drawings change; its output is committed. Usage: zeltavo_sticker_gen <assets dir>
//
// Qt writes one WebP image per call and has no API for frames, so the animated files are put
// together here: each frame is encoded by Qt (lossless), then its bitstream is wrapped in an
// ANMF chunk of an extended (VP8X + ANIM) container.

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Paints cartoon faces and small objects with QPainter and turns them into WebP images. Each
// drawing is a function of a painter and a phase t, where 0 to 1 is one loop, and sets() ties
// these functions to ids and labels. main() walks the sets, has render() run a drawing once at its
// still phase and once per animation frame, and hands the encoded results to writeFile(). Drawings
// may leave pen, brush and transform changed, since render() makes a new painter for each call.
// Their coordinates are pixels and assume this canvas size. A failure while encoding or writing
// ends the program at once.
constexpr int canvas = 256;
// Frame i shows t = i / 12, so t stops at 11/12 and the value 1 is never drawn; the next frame is
// t = 0 again. A full loop lasts 12 * 90 = 1080 ms.
constexpr int frameCount = 12;
constexpr int frameMs = 90;

const QColor ink(0x4a, 0x30, 0x24);

// ---- drawing helpers --------------------------------------------------------------------

qreal wave(qreal t, qreal cycles = 1) {
    // Whole-number cycles bring the sine back to 0 at t = 1, so the motion joins up where the loop
    // restarts. With one cycle the peak is at t = 0.25 and the trough at t = 0.75.
    return qSin(2 * M_PI * cycles * t);
}

// 0 outside [from, to], rising smoothly to 1 in the middle of the window.
qreal bump(qreal t, qreal from, qreal to) {
    // An empty window, with from equal to to, also ends here for any t, so the division below
    // never sees a zero width.
    if (t <= from || t >= to)
        return 0;
    return qSin(M_PI * (t - from) / (to - from));
}

// Round caps and joins keep the ends and corners of the hand-drawn strokes soft at any width.
QPen inkPen(qreal width, const QColor& color = ink) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The die-cut look: a soft shadow and a white rim around the sticker's outline.
void rim(QPainter& p, const QPainterPath& shape) {
    // Call this before painting the shape itself, because it fills the whole shape with white. The
    // save and restore keep the caller's pen and brush.
    p.save();
    p.setBrush(QColor(0, 0, 0, 38));
    p.setPen(QPen(QColor(0, 0, 0, 38), 18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(shape.translated(0, 5));
    p.setBrush(Qt::white);
    // A pen straddles the path, so the white reaches 8 px outside the shape. The shadow's pen
    // reaches 9 px and is moved down 5, so it shows 14 px below the shape but only 4 px above it,
    // where the white hides it.
    p.setPen(QPen(Qt::white, 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(shape);
    p.restore();
}

// Builds the outline from the bottom tip up the left side to the notch and back down the mirrored
// right side. The curve touches c.x - s and c.x + s; the tip lies 0.85 * s below c and the notch
// 0.5 * s above it.
QPainterPath heartPath(QPointF c, qreal s) {
    QPainterPath h;
    h.moveTo(c + QPointF(0, 0.85 * s));
    h.cubicTo(c + QPointF(-0.35 * s, 0.55 * s), c + QPointF(-1.0 * s, 0.2 * s),
              c + QPointF(-1.0 * s, -0.3 * s));
    h.cubicTo(c + QPointF(-1.0 * s, -0.8 * s), c + QPointF(-0.4 * s, -1.0 * s), c + QPointF(0, -0.5 * s));
    h.cubicTo(c + QPointF(0.4 * s, -1.0 * s), c + QPointF(1.0 * s, -0.8 * s), c + QPointF(1.0 * s, -0.3 * s));
    h.cubicTo(c + QPointF(1.0 * s, 0.2 * s), c + QPointF(0.35 * s, 0.55 * s), c + QPointF(0, 0.85 * s));
    h.closeSubpath();
    return h;
}

QPainterPath starPath(QPointF c, qreal outer, qreal inner, qreal turn = 0) {
    QPainterPath s;
    for (int i = 0; i < 10; ++i) {
        // Ten corners, 36 degrees apart, alternate between the outer and inner radius. The start
        // at -90 degrees points up because y grows downwards; turn is in radians.
        const qreal a = -M_PI / 2 + turn + i * M_PI / 5;
        const qreal r = i % 2 == 0 ? outer : inner;
        const QPointF pt = c + QPointF(r * qCos(a), r * qSin(a));
        if (i == 0)
            s.moveTo(pt);
        else
            s.lineTo(pt);
    }
    s.closeSubpath();
    return s;
}

void sparkle(QPainter& p, QPointF c, qreal size, qreal alpha) {
    // Callers animate size with bump(), which is 0 outside its window, so this is the normal way
    // for a sparkle to be absent.
    if (alpha <= 0.01 || size <= 0.5)
        return;
    QPainterPath s;
    s.moveTo(c + QPointF(0, -size));
    // Using the centre as the control point pulls each side inwards, which gives four thin points
    // instead of a diamond.
    s.quadTo(c, c + QPointF(size, 0));
    s.quadTo(c, c + QPointF(0, size));
    s.quadTo(c, c + QPointF(-size, 0));
    s.quadTo(c, c + QPointF(0, -size));
    p.save();
    p.setOpacity(alpha);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xf3, 0xa8));
    p.drawPath(s);
    p.restore();
}

// ---- faces ------------------------------------------------------------------------------

const QPointF faceCentre(128, 132);
// With the 8 px white rim the face spans 108 px from its centre, which leaves 20 px at each side
// of the canvas for swaying and hopping.
constexpr qreal faceRadius = 100;

// Base layer for the face stickers: it must come before eyes and mouth, which it would otherwise
// cover. It draws under the painter's current transform, so callers move or tilt first.
void faceBase(QPainter& p, bool blush = true) {
    QPainterPath face;
    face.addEllipse(faceCentre, faceRadius, faceRadius);
    rim(p, face);
    // The gradient's centre sits up and to the left of the face's centre, so the light seems to
    // come from there.
    QRadialGradient fill(QPointF(100, 92), 150);
    fill.setColorAt(0, QColor(0xff, 0xe8, 0x85));
    fill.setColorAt(1, QColor(0xff, 0xb7, 0x2b));
    p.setPen(inkPen(6));
    p.setBrush(fill);
    p.drawPath(face);
    if (blush) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0x6f, 0x61, 80));
        p.drawEllipse(QPointF(76, 160), 17, 10);
        p.drawEllipse(QPointF(180, 160), 17, 10);
    }
}

// An open eye; `open` 0 closes it to a line.
void eye(QPainter& p, QPointF c, qreal open = 1) {
    // Below 0.15 the ellipse would be less than 2.4 px tall on each side of its centre, so a
    // stroked line of constant width stands in for it.
    if (open < 0.15) {
        p.setPen(inkPen(6));
        p.drawLine(c + QPointF(-11, 2), c + QPointF(11, 2));
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(c, 11, 16 * open);
    p.setBrush(Qt::white);
    // The highlight's offset and height shrink with the eye, which keeps it inside the pupil as
    // the lid closes. Values above 1 are allowed and give a wide-eyed look.
    p.drawEllipse(c + QPointF(3.5, -6 * open), 4, 4 * open);
}

// A closed, happy eye: an upward arc.
void happyEye(QPainter& p, QPointF c) {
    QPainterPath a;
    a.moveTo(c + QPointF(-14, 5));
    // A quadratic curve goes only half way towards its control point: the middle of this arc is
    // 4.5 px above c, not 14.
    a.quadTo(c + QPointF(0, -14), c + QPointF(14, 5));
    p.setPen(inkPen(7));
    p.setBrush(Qt::NoBrush);
    p.drawPath(a);
}

// A closed, sleepy eye: a downward arc.
void sleepyEye(QPainter& p, QPointF c) {
    QPainterPath a;
    a.moveTo(c + QPointF(-14, -2));
    a.quadTo(c + QPointF(0, 12), c + QPointF(14, -2));
    p.setPen(inkPen(6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(a);
}

// depth places the control point, and the line itself sinks half as far. The defaults put the
// lowest point at 162 + 17 = 179.
void smileLine(QPainter& p, qreal width = 40, qreal depth = 34, qreal y = 162) {
    QPainterPath m;
    m.moveTo(128 - width, y);
    m.quadTo(128, y + depth, 128 + width, y);
    p.setPen(inkPen(7));
    p.setBrush(Qt::NoBrush);
    p.drawPath(m);
}

void drawSmile(QPainter& p, qreal t) {
    p.translate(0, -5 * wave(t));
    faceBase(p);
    // With twelve frames the blink is a single frame: t = 5/12 and 7/12 fall outside the window,
    // and t = 0.5 gives bump() = 1, so open is 0 and eye() draws its line. A narrower window off
    // 0.5 could miss every frame.
    const qreal open = 1 - bump(t, 0.42, 0.58);
    eye(p, {96, 112}, open);
    eye(p, {160, 112}, open);
    smileLine(p);
}

void drawLaugh(QPainter& p, qreal t) {
    // The pivot is the bottom of the face, 132 + 100 = 232, so it rocks on its chin. The closing
    // translate moves the origin back so that the drawing below can use plain canvas coordinates.
    p.translate(128, 232);
    p.rotate(5 * wave(t, 2));
    // The absolute value squashes the face at both ends of the swing: at full tilt it is 4%
    // shorter and 2% wider.
    p.scale(1 + 0.02 * qAbs(wave(t, 2)), 1 - 0.04 * qAbs(wave(t, 2)));
    p.translate(-128, -232);
    faceBase(p);
    happyEye(p, {94, 110});
    happyEye(p, {162, 110});
    QPainterPath mouth;
    mouth.moveTo(80, 146);
    mouth.lineTo(176, 146);
    mouth.cubicTo(176, 200, 80, 200, 80, 146);
    mouth.closeSubpath();
    p.setPen(inkPen(6));
    p.setBrush(QColor(0x7a, 0x25, 0x1e));
    p.drawPath(mouth);
    p.save();
    // The tongue and teeth are simple shapes larger than the mouth's curve allows, so they are
    // clipped to it.
    p.setClipPath(mouth);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0x7f, 0x86));
    p.drawEllipse(QPointF(128, 192), 30, 18);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(80, 140, 96, 12));
    p.restore();
    p.setPen(inkPen(6));
    p.setBrush(Qt::NoBrush);
    // The fills above covered the inner half of the mouth's line, so the outline is drawn again on
    // top, without a brush.
    p.drawPath(mouth);
    // Tears of joy.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x6c, 0xc4, 0xff));
    const qreal drop = 3 * wave(t, 2);
    p.drawEllipse(QPointF(62, 128 + drop), 8, 11);
    p.drawEllipse(QPointF(194, 128 - drop), 8, 11);
}

void drawWink(QPainter& p, qreal t) {
    p.translate(128, 132);
    p.rotate(-4 * bump(t, 0.25, 0.75));
    p.translate(-128, -132);
    faceBase(p);
    eye(p, {96, 112});
    // The factor 1.6 with the cap holds the eye shut for a while instead of touching closed for an
    // instant. At t = 0.25 closed is about 0.41; from t = 4/12 to 8/12 it is 1.
    const qreal closed = qMin(1.0, 1.6 * bump(t, 0.2, 0.8));
    // The switch at 0.85 matches the 0.15 limit in eye(), so the lid ends in the happy arc rather
    // than in the flat line.
    if (closed > 0.85)
        happyEye(p, {160, 112});
    else
        eye(p, {160, 112}, 1 - closed);
    smileLine(p, 36, 30);
    // Tongue out while winking.
    p.setPen(inkPen(5));
    p.setBrush(QColor(0xff, 0x7f, 0x86));
    // The top edge stays at 172 and the height grows from 10 to 20, so the tongue lengthens
    // downwards as the eye closes.
    p.drawRoundedRect(QRectF(124, 172, 22, 20 * (0.5 + 0.5 * closed)), 10, 10);
}

void drawLove(QPainter& p, qreal t) {
    p.translate(0, -4 * wave(t));
    faceBase(p, false);
    // Cutting off the negative half of the wave gives two pulses per loop with a rest after each.
    // The hearts grow from size 24 to about 28.3 at t = 0.125, the phase the still image uses.
    const qreal beat = 1 + 0.18 * qMax(0.0, wave(t, 2));
    for (const QPointF c : {QPointF(94, 112), QPointF(162, 112)}) {
        p.setPen(inkPen(4, QColor(0x9c, 0x15, 0x2a)));
        p.setBrush(QColor(0xf2, 0x3b, 0x57));
        p.drawPath(heartPath(c, 24 * beat));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 170));
        p.drawEllipse(c + QPointF(-10 * beat, -9 * beat), 5 * beat, 4 * beat);
    }
    smileLine(p, 44, 38);
}

void drawWow(QPainter& p, qreal t) {
    // Half a cycle under an absolute value equals |cos(pi * t)|: 1 at both ends of the loop and 0
    // in the middle. The face therefore rests at t = 0 and is 10 px up at t = 0.5.
    const qreal hop = qAbs(wave(t / 2 + 0.25, 1));
    p.translate(0, -10 * (1 - hop));
    faceBase(p);
    eye(p, {96, 108}, 1.2);
    eye(p, {160, 108}, 1.2);
    p.setPen(inkPen(6));
    p.setBrush(Qt::NoBrush);
    // drawArc counts angles in sixteenths of a degree, anticlockwise from the right. This draws
    // the 120 degrees from 30 to 150, the top of the ellipse, as an eyebrow.
    p.drawArc(QRectF(78, 66, 36, 20), 30 * 16, 120 * 16);
    p.drawArc(QRectF(142, 66, 36, 20), 30 * 16, 120 * 16);
    const qreal open = 1 + 0.2 * wave(t);
    p.setBrush(QColor(0x7a, 0x25, 0x1e));
    p.drawEllipse(QPointF(128, 172), 17 * open, 22 * open);
}

void drawSad(QPainter& p, qreal t) {
    faceBase(p, false);
    eye(p, {96, 116}, 0.9);
    eye(p, {160, 116}, 0.9);
    p.setPen(inkPen(6));
    p.drawLine(QPointF(78, 92), QPointF(108, 82));
    p.drawLine(QPointF(148, 82), QPointF(178, 92));
    QPainterPath frown;
    frown.moveTo(96, 182);
    frown.quadTo(128, 156, 160, 182);
    p.setBrush(Qt::NoBrush);
    p.drawPath(frown);
    // A tear that rolls down the cheek and is replaced by the next.
    const qreal y = 138 + 70 * t;
    // The fade begins at t = 0.8 and hides most of the jump back to the top: in the last frame, t
    // = 11/12, the tear is at about 0.42 opacity.
    const qreal fade = t < 0.8 ? 1 : (1 - t) / 0.2;
    p.save();
    p.setOpacity(fade);
    QPainterPath tear;
    tear.moveTo(166, y - 18);
    tear.cubicTo(172, y - 6, 176, y, 176, y + 4);
    // The arc starts at (176, y + 4), exactly where the curve above ended; otherwise arcTo would
    // add a joining line. The negative sweep runs through the bottom to the left side.
    tear.arcTo(QRectF(156, y - 6, 20, 20), 0, -180);
    tear.cubicTo(156, y, 160, y - 6, 166, y - 18);
    p.setPen(inkPen(3, QColor(0x2f, 0x7f, 0xc8)));
    p.setBrush(QColor(0x6c, 0xc4, 0xff));
    p.drawPath(tear);
    p.restore();
}

void drawCool(QPainter& p, qreal t) {
    p.translate(128, 232);
    p.rotate(3 * wave(t));
    p.translate(-128, -232);
    faceBase(p, false);
    QPainterPath lenses;
    lenses.addRoundedRect(QRectF(62, 94, 58, 40), 14, 14);
    lenses.addRoundedRect(QRectF(136, 94, 58, 40), 14, 14);
    p.setPen(inkPen(6));
    // The bridge runs 2 px into each lens and is drawn first, so the lenses cover its ends.
    p.drawLine(QPointF(118, 104), QPointF(138, 104));
    p.drawLine(QPointF(62, 104), QPointF(36, 98));
    p.drawLine(QPointF(194, 104), QPointF(220, 98));
    p.setBrush(QColor(0x22, 0x1a, 0x30));
    p.drawPath(lenses);
    // A glint sweeps across the lenses.
    p.save();
    p.setClipPath(lenses);
    // The sweep starts and ends outside the lenses, so the restart is not seen. At t = 0 the band
    // lies left of x = -21, and at t = 11/12 it has passed x = 241, while the lenses cover 62 to
    // 194.
    const qreal x = -40 + 340 * t;
    QPainterPath glint;
    glint.moveTo(x, 90);
    glint.lineTo(x + 18, 90);
    glint.lineTo(x - 12, 140);
    glint.lineTo(x - 30, 140);
    glint.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawPath(glint);
    p.restore();
    QPainterPath smirk;
    smirk.moveTo(100, 170);
    smirk.quadTo(140, 190, 164, 158);
    p.setPen(inkPen(7));
    p.setBrush(Qt::NoBrush);
    p.drawPath(smirk);
}

QPainterPath zPath(QPointF c, qreal s) {
    QPainterPath z;
    z.moveTo(c + QPointF(-s, -s));
    z.lineTo(c + QPointF(s, -s));
    z.lineTo(c + QPointF(-s, s));
    z.lineTo(c + QPointF(s, s));
    return z;
}

void drawSleepy(QPainter& p, qreal t) {
    // The sway applies to the face alone; the matching restore puts the painter back so that the
    // Zs drift along a straight path.
    p.save();
    p.translate(128, 232);
    p.rotate(-4 + 3 * wave(t));
    p.translate(-128, -232);
    faceBase(p);
    sleepyEye(p, {96, 118});
    sleepyEye(p, {160, 118});
    p.setPen(inkPen(6));
    p.setBrush(QColor(0x7a, 0x25, 0x1e));
    p.drawEllipse(QPointF(128, 172), 10, 8 + 3 * wave(t));
    p.restore();
    // Three Zs drift up and fade, one after the other.
    for (int i = 0; i < 3; ++i) {
        // The three Zs share one path, a third of a loop apart, and fmod wraps them round. For t =
        // 0.5 and i = 2 the sum 1.167 becomes 0.167, a Z that has just started.
        const qreal phase = std::fmod(t + i / 3.0, 1.0);
        const QPointF c(188 + 26 * phase, 82 - 60 * phase);
        const qreal size = 7 + 8 * phase;
        p.save();
        p.setOpacity(phase < 0.75 ? 1 : (1 - phase) / 0.25);
        // The Z is an open path, and a brush would fill it as if it were closed. For the same
        // reason the white edge is a wider stroke here and not a call to rim().
        p.setBrush(Qt::NoBrush);
        p.setPen(inkPen(size * 0.9 + 8, Qt::white));
        p.drawPath(zPath(c, size));
        p.setPen(inkPen(size * 0.5 + 2, QColor(0x5b, 0x7c, 0xe6)));
        p.drawPath(zPath(c, size));
        p.restore();
    }
}

// ---- little things ----------------------------------------------------------------------

void drawHeart(QPainter& p, qreal t) {
    // Two quick beats, then a rest.
    const qreal beat = 0.1 * bump(t, 0.0, 0.25) + 0.07 * bump(t, 0.25, 0.45);
    p.translate(128, 136);
    // The scale peaks at 1.1 near t = 0.125 and 1.07 near t = 0.35, and is 1 from t = 0.45 on. At
    // 1.1 the 104 px half-width plus its rim reaches about 123 px, which still fits the 128
    // available.
    p.scale(1 + beat, 1 + beat);
    p.translate(-128, -136);
    const QPainterPath heart = heartPath({128, 136}, 104);
    rim(p, heart);
    QRadialGradient fill(QPointF(96, 90), 170);
    fill.setColorAt(0, QColor(0xff, 0x7a, 0x8a));
    fill.setColorAt(1, QColor(0xe0, 0x1f, 0x45));
    p.setPen(inkPen(6, QColor(0x8c, 0x10, 0x2a)));
    p.setBrush(fill);
    p.drawPath(heart);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QPointF(78, 84), 18, 12);
    p.drawEllipse(QPointF(100, 72), 6, 5);
}

void drawThumbsUp(QPainter& p, qreal t) {
    p.translate(128, 222);
    p.rotate(-8 * wave(t));
    // The extra term lifts the hand by up to 8 px in the second and last quarters of the loop,
    // when wave(t, 2) is negative. It comes after the rotation, so the lift follows the hand's
    // tilt.
    p.translate(-128, -222 + 8 * qMin(0.0, wave(t, 2)));
    const QColor skin(0xff, 0xc8, 0x7a);
    const QColor cuff(0x4f, 0x8c, 0xf0);
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(96, 34, 46, 112), 23, 23);
    QPainterPath fist;
    fist.addRoundedRect(QRectF(84, 104, 112, 112), 26, 26);
    QPainterPath sleeve;
    sleeve.addRoundedRect(QRectF(38, 108, 52, 118), 12, 12);
    // One merged outline gives one rim. Separate calls would lay the shadow of a later part over
    // the white of an earlier one.
    rim(p, thumb.united(fist).united(sleeve));
    p.setPen(inkPen(6));
    p.setBrush(cuff);
    p.drawPath(sleeve);
    p.setBrush(skin);
    p.drawPath(thumb);
    // The fist is painted last so that it hides the lower end of the thumb.
    p.drawPath(fist);
    // Finger creases.
    for (int i = 1; i < 4; ++i) {
        const qreal y = 104 + i * 28;
        // The creases at y = 132, 160 and 188 split the 112 px fist into four fingers of 28 px.
        p.drawLine(QPointF(150, y), QPointF(196, y));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawRoundedRect(QRectF(104, 46, 12, 50), 6, 6);
}

void drawStar(QPainter& p, qreal t) {
    p.translate(128, 134);
    p.rotate(10 * wave(t));
    const qreal grow = 1 + 0.06 * wave(t, 2);
    p.scale(grow, grow);
    p.translate(-128, -134);
    const QPainterPath star = starPath({128, 134}, 108, 50);
    rim(p, star);
    QRadialGradient fill(QPointF(110, 110), 140);
    fill.setColorAt(0, QColor(0xff, 0xf0, 0x8a));
    fill.setColorAt(1, QColor(0xff, 0xb3, 0x00));
    p.setPen(inkPen(6, QColor(0xa8, 0x5c, 0x00)));
    p.setBrush(fill);
    p.drawPath(star);
    // The sparkles stay put while the star turns and grows. This goes back to plain canvas
    // coordinates because render() sets no transform of its own; one added there would be lost at
    // this point.
    p.resetTransform();
    sparkle(p, {42, 50}, 18 * bump(t, 0.0, 0.5), 1);
    sparkle(p, {214, 64}, 14 * bump(t, 0.35, 0.85), 1);
    // Shifting the phase lets this window cross the loop's seam: the sparkle is there from t = 0.7
    // to the end and on to t = 0.2.
    sparkle(p, {208, 214}, 16 * bump(std::fmod(t + 0.3, 1.0), 0.0, 0.5), 1);
}

void drawFlower(QPainter& p, qreal t) {
    constexpr int petals = 6;
    const QPointF c(128, 104);
    QPainterPath stem;
    stem.moveTo(128, 150);
    stem.cubicTo(124, 190, 134, 214, 128, 246);
    QPainterPath leaf;
    leaf.moveTo(130, 214);
    leaf.cubicTo(150, 188, 186, 186, 200, 196);
    leaf.cubicTo(186, 218, 152, 226, 130, 214);
    QPainterPath head;
    for (int i = 0; i < petals; ++i) {
        // Over a loop the head turns by one petal, 60 degrees, so each petal arrives where its
        // neighbour began. A full turn is not needed for the loop to close.
        const qreal a = 2 * M_PI * (i + t) / petals;
        head.addEllipse(c + QPointF(52 * qCos(a), 52 * qSin(a)), 36, 36);
    }
    QPainterPath outline = head;
    // The stem is a bare curve with no area, so it is stroked into a 14 px wide shape before it
    // can join the outline.
    outline.addPath(QPainterPathStroker(QPen(Qt::black, 14)).createStroke(stem));
    outline.addPath(leaf);
    rim(p, outline.simplified());
    p.setPen(inkPen(12, QColor(0x2e, 0x7d, 0x32)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(stem);
    p.setPen(inkPen(5, QColor(0x1b, 0x5e, 0x20)));
    p.setBrush(QColor(0x66, 0xbb, 0x6a));
    p.drawPath(leaf);
    p.setPen(inkPen(5, QColor(0xad, 0x14, 0x57)));
    p.setBrush(QColor(0xf4, 0x8f, 0xb1));
    for (int i = 0; i < petals; ++i) {
        // This must stay the same formula as in the loop above, or the petals would leave the rim
        // drawn for them. They are drawn one by one here so that each keeps its own outline.
        const qreal a = 2 * M_PI * (i + t) / petals;
        p.drawEllipse(c + QPointF(52 * qCos(a), 52 * qSin(a)), 36, 36);
    }
    p.setPen(inkPen(5, QColor(0xa8, 0x5c, 0x00)));
    p.setBrush(QColor(0xff, 0xd5, 0x4f));
    p.drawEllipse(c, 34, 34);
    // A small smile in the middle.
    p.setPen(inkPen(4));
    p.setBrush(ink);
    p.drawEllipse(c + QPointF(-11, -6), 4, 5);
    p.drawEllipse(c + QPointF(11, -6), 4, 5);
    p.setBrush(Qt::NoBrush);
    QPainterPath m;
    m.moveTo(c + QPointF(-12, 8));
    m.quadTo(c + QPointF(0, 20), c + QPointF(12, 8));
    p.drawPath(m);
}

void drawSun(QPainter& p, qreal t) {
    constexpr int rays = 12;
    const QPointF c(128, 128);
    QPainterPath rayPath;
    for (int i = 0; i < rays; ++i) {
        const qreal a = 2 * M_PI * (i + t) / rays;
        // Half the angle of a ray's base: 30 degrees per ray times 0.28 gives 8.4 degrees on each
        // side, which leaves gaps between rays.
        const qreal w = 2 * M_PI / rays * 0.28;
        // The rays start at radius 70, inside the disc of radius 78 that is painted later, so
        // their bases are hidden. As with the petals, a loop turns them by one step only.
        rayPath.moveTo(c + QPointF(70 * qCos(a - w), 70 * qSin(a - w)));
        rayPath.lineTo(c + QPointF(116 * qCos(a), 116 * qSin(a)));
        rayPath.lineTo(c + QPointF(70 * qCos(a + w), 70 * qSin(a + w)));
        rayPath.closeSubpath();
    }
    QPainterPath disc;
    disc.addEllipse(c, 78, 78);
    rim(p, rayPath.united(disc));
    p.setPen(inkPen(5, QColor(0xc4, 0x5a, 0x00)));
    p.setBrush(QColor(0xff, 0x9e, 0x1b));
    p.drawPath(rayPath);
    QRadialGradient fill(QPointF(104, 100), 110);
    fill.setColorAt(0, QColor(0xff, 0xf1, 0x76));
    fill.setColorAt(1, QColor(0xff, 0xc1, 0x07));
    p.setBrush(fill);
    p.drawPath(disc);
    happyEye(p, {104, 118});
    happyEye(p, {152, 118});
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0x6f, 0x61, 80));
    p.drawEllipse(QPointF(88, 146), 12, 8);
    p.drawEllipse(QPointF(168, 146), 12, 8);
    QPainterPath m;
    m.moveTo(106, 150);
    m.quadTo(128, 172, 150, 150);
    p.setPen(inkPen(6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(m);
}

void drawGift(QPainter& p, qreal t) {
    // A shake in the first half, then the lid hops.
    const qreal shake = t < 0.5 ? 6 * wave(t, 4) : 0;
    // The shake above makes two full swings and is back at 0 by t = 0.5, so it stops without a
    // jerk. The hop peaks at 18 px at t = 0.7, the phase shown in the still image.
    const qreal hop = 18 * bump(t, 0.55, 0.85);
    p.translate(128, 236);
    p.rotate(shake);
    p.translate(-128, -236);
    const QColor box(0x4f, 0xc3, 0xf7);
    const QColor ribbon(0xef, 0x3b, 0x5e);
    QPainterPath body;
    body.addRoundedRect(QRectF(52, 124, 152, 108), 10, 10);
    QPainterPath lid;
    // The lid, bow, ribbon and knot all subtract hop and must move together. At rest the lid
    // overlaps the box by 6 px; at the top of the hop there is a 12 px gap.
    lid.addRoundedRect(QRectF(40, 90 - hop, 176, 40), 10, 10);
    QPainterPath bow;
    bow.addEllipse(QRectF(82, 46 - hop, 50, 40));
    bow.addEllipse(QRectF(124, 46 - hop, 50, 40));
    rim(p, body.united(lid).united(bow));
    p.setPen(inkPen(6));
    p.setBrush(box);
    p.drawPath(body);
    p.setBrush(ribbon);
    p.drawRect(QRectF(114, 124, 28, 108));
    p.setBrush(ribbon);
    p.drawEllipse(QRectF(82, 46 - hop, 50, 40));
    p.drawEllipse(QRectF(124, 46 - hop, 50, 40));
    p.setBrush(box.lighter(115));
    p.drawPath(lid);
    p.setBrush(ribbon);
    p.drawRect(QRectF(114, 90 - hop, 28, 40));
    p.setBrush(ribbon.darker(120));
    p.drawEllipse(QPointF(128, 84 - hop), 12, 10);
}

void drawCoffee(QPainter& p, qreal t) {
    // Steam rises in soft waves.
    p.save();
    for (int i = 0; i < 3; ++i) {
        const qreal x = 96 + i * 30;
        QPainterPath steam;
        for (int k = 0; k <= 20; ++k) {
            const qreal y = 98 - k * 3.6;
            // The steam makes two waves over its 20 steps. Subtracting t moves the crests upwards
            // by exactly one wave per loop, so it joins up; adding i, in radians, keeps the three
            // columns out of step.
            const qreal dx = 8 * qSin(2 * M_PI * (k / 10.0 - t) + i);
            if (k == 0)
                steam.moveTo(x + dx, y);
            else
                steam.lineTo(x + dx, y);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(inkPen(16, Qt::white));
        p.drawPath(steam);
        p.setPen(inkPen(8, QColor(0xbc, 0xaa, 0xa4)));
        p.drawPath(steam);
    }
    p.restore();
    QPainterPath cup;
    cup.moveTo(54, 112);
    cup.lineTo(182, 112);
    cup.lineTo(172, 212);
    cup.quadTo(170, 230, 150, 230);
    cup.lineTo(86, 230);
    cup.quadTo(66, 230, 64, 212);
    cup.closeSubpath();
    QPainterPath handle;
    handle.addEllipse(QPointF(190, 154), 30, 30);
    QPainterPath hole;
    hole.addEllipse(QPointF(190, 154), 15, 15);
    // Cutting out the hole turns the disc into a ring. The cup is painted after it and covers the
    // part of the ring that lies inside the cup.
    handle = handle.subtracted(hole);
    rim(p, cup.united(handle));
    p.setPen(inkPen(6));
    p.setBrush(QColor(0xff, 0x8a, 0x65));
    p.drawPath(handle);
    p.drawPath(cup);
    p.setBrush(QColor(0x6d, 0x4c, 0x41));
    p.drawEllipse(QPointF(118, 114), 62, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xff, 0xff, 200));
    p.drawPath(heartPath({118, 172}, 24));
}

void drawParty(QPainter& p, qreal t) {
    // Confetti bursts out of the popper and drifts away.
    static const struct {
        // The angle is in degrees and the distance in pixels, on top of a 20 px start from the
        // mouth. A size of 10 gives a piece of 30 by 15 px.
        qreal angle, distance, size;
        QColor color;
    } pieces[] = {
        {-100, 150, 9, QColor(0xef, 0x3b, 0x5e)}, {-80, 170, 8, QColor(0x4f, 0xc3, 0xf7)},
        {-60, 160, 10, QColor(0xff, 0xca, 0x28)}, {-40, 150, 8, QColor(0x66, 0xbb, 0x6a)},
        {-20, 140, 9, QColor(0xab, 0x47, 0xbc)},  {-90, 110, 7, QColor(0xff, 0x8a, 0x65)},
        {-50, 105, 8, QColor(0x4f, 0xc3, 0xf7)},  {-30, 110, 7, QColor(0xef, 0x3b, 0x5e)},
        {-70, 130, 9, QColor(0x66, 0xbb, 0x6a)},  {-10, 115, 8, QColor(0xff, 0xca, 0x28)},
    };
    const QPointF mouth(112, 128);
    // Fast at first, then slowing: at t = 0.5 the pieces have already covered about 78% of their
    // distance.
    const qreal burst = 1 - qPow(1 - t, 2.2);
    const qreal fade = t < 0.7 ? 1 : (1 - t) / 0.3;
    QPainterPath cone;
    cone.moveTo(mouth + QPointF(-30, -22));
    cone.lineTo(mouth + QPointF(26, 34));
    cone.lineTo(30, 236);
    cone.closeSubpath();
    rim(p, cone);
    p.setPen(inkPen(6));
    p.setBrush(QColor(0x7e, 0x57, 0xc2));
    p.drawPath(cone);
    p.save();
    // The stripes are plain lines longer than the cone, so the clip trims them; the cone's outline
    // is then redrawn over their ends.
    p.setClipPath(cone);
    p.setPen(QPen(QColor(0xff, 0xca, 0x28), 12));
    for (int i = 0; i < 4; ++i) {
        const qreal d = 30 + i * 34;
        p.drawLine(QPointF(30 + d, 236 - 140), QPointF(30 + d + 60, 236 + 20));
    }
    p.restore();
    p.setPen(inkPen(6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cone);
    p.save();
    p.setOpacity(fade);
    for (const auto& piece : pieces) {
        const qreal a = qDegreesToRadians(piece.angle + 45);
        const qreal d = 20 + piece.distance * burst;
        // The 30 * t * t term pulls the pieces down more and more, like gravity, while burst slows
        // their flight.
        const QPointF at = mouth + QPointF(d * qCos(a), d * qSin(a) + 30 * t * t);
        p.save();
        p.translate(at);
        // A full turn per loop, from a starting angle that differs between pieces. The rectangle
        // below is centred on the origin, so a piece spins about its own middle.
        p.rotate(piece.angle * 3 + 360 * t);
        p.setPen(inkPen(3, Qt::white));
        p.setBrush(piece.color);
        const qreal s = 1.5 * piece.size;
        p.drawRoundedRect(QRectF(-s, -s / 2, 2 * s, s), 4, 4);
        p.restore();
    }
    p.restore();
    sparkle(p, {212, 56}, 20 * bump(t, 0.1, 0.7), 1);
}

// ---- catalogue --------------------------------------------------------------------------

struct StickerArt {
    // Serves as file name as well as manifest id. Ids, names and labels are copied into the
    // manifest as they are, so they must hold nothing that JSON would need escaped.
    const char* id;
    const char* label;
    // Receives a painter with no transform and a phase from 0 up to but not including 1. The
    // result should depend on the phase alone, because the still and the frames are rendered by
    // separate calls.
    std::function<void(QPainter&, qreal)> draw;
    // It need not match a frame: 0.35 lies between frame 4 at 0.333 and frame 5 at 0.417.
    qreal stillPhase; // the moment of the animation that the still image shows
};

struct SetArt {
    // Names the folder for the set's files. It has to be unique among the sets, as sticker ids
    // must be within a set, or later files would replace earlier ones.
    const char* id;
    const char* name;
    std::vector<StickerArt> stickers;
};

// Built on the first call and kept until the program ends, so the reference stays valid. The order
// here is the order in the manifest.
const std::vector<SetArt>& sets() {
    static const std::vector<SetArt> all = {
        {"sunny",
         "Sunny Faces",
         {
             {"smile", "Smile", drawSmile, 0},
             {"laugh", "Big laugh", drawLaugh, 0.125},
             {"wink", "Wink", drawWink, 0.5},
             {"love", "In love", drawLove, 0.125},
             {"wow", "Wow", drawWow, 0},
             {"sad", "Sad", drawSad, 0.2},
             {"cool", "Cool", drawCool, 0.35},
             {"sleepy", "Sleepy", drawSleepy, 0},
         }},
        {"little",
         "Little Things",
         {
             {"heart", "Heart", drawHeart, 0.5},
             {"thumbs_up", "Thumbs up", drawThumbsUp, 0},
             {"star", "Star", drawStar, 0.25},
             {"flower", "Flower", drawFlower, 0},
             {"sun", "Sunshine", drawSun, 0},
             {"gift", "Gift", drawGift, 0.7},
             {"coffee", "Coffee", drawCoffee, 0},
             {"party", "Party", drawParty, 0.5},
         }},
    };
    return all;
}

// ---- encoding ---------------------------------------------------------------------------

QImage render(const StickerArt& art, qreal t) {
    QImage image(canvas, canvas, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before anything is drawn.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    art.draw(p, t);
    // Ends painting before the image is returned; the painter's own destructor would run only
    // after the return value is made.
    p.end();
    return image;
}

QByteArray encodeWebp(const QImage& image) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(100); // lossless: the drawings are flat colours
    // Failure exits here, so callers need no check of the returned bytes.
    if (!writer.write(image)) {
        std::fprintf(stderr, "webp encoding failed: %s\n", qPrintable(writer.errorString()));
        std::exit(1);
    }
    return buffer.data();
}

// Appends the lowest byte first and drops whatever does not fit in the given count: 255 in three
// bytes is ff 00 00. The count must not exceed 4, the width of value.
void putLe(QByteArray& out, quint32 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

QByteArray chunk(const char* fourcc, const QByteArray& payload) {
    QByteArray out(fourcc, 4);
    // The size field counts the payload without the padding byte that RIFF needs after an odd
    // length. A 5-byte payload says 5 but takes 8 + 5 + 1 = 14 bytes.
    putLe(out, quint32(payload.size()), 4);
    out.append(payload);
    if (payload.size() % 2)
        out.append('\0');
    return out;
}

// The image chunks (ALPH, VP8 or VP8L) of a single-image WebP file, as they may stand in a frame.
QByteArray frameChunks(const QByteArray& file) {
    if (!file.startsWith("RIFF") || file.mid(8, 4) != "WEBP") {
        std::fprintf(stderr, "encoder wrote no WebP file\n");
        std::exit(1);
    }
    QByteArray out;
    // The first chunk follows the 12-byte header: RIFF, a 4-byte size and WEBP.
    qsizetype at = 12;
    // At least 8 bytes must remain for the type and size read below; a shorter tail ends the walk.
    while (at + 8 <= file.size()) {
        const QByteArray fourcc = file.mid(at, 4);
        // char may be signed, so each byte goes through quint8 first; otherwise values from 0x80
        // up would spread ones into the higher bits. The top byte is widened before its shift so
        // that it cannot overflow an int.
        const quint32 size = quint8(file[at + 4]) | quint8(file[at + 5]) << 8 | quint8(file[at + 6]) << 16 |
                             quint32(quint8(file[at + 7])) << 24;
        const qsizetype total = 8 + qsizetype(size) + (size % 2);
        // Other chunks, such as the single image's own VP8X header, are left out. The copied ones
        // keep their header and padding and can go into a frame unchanged.
        if (fourcc == "ALPH" || fourcc == "VP8 " || fourcc == "VP8L")
            out.append(file.mid(at, total));
        at += total;
    }
    return out;
}

QByteArray animatedWebp(const StickerArt& art) {
    QByteArray vp8x;
    putLe(vp8x, 0x10 | 0x02, 1); // alpha, animation
    putLe(vp8x, 0, 3);
    // The container stores width and height less one, so 256 is written as 255; the frame headers
    // below do the same.
    putLe(vp8x, canvas - 1, 3);
    putLe(vp8x, canvas - 1, 3);
    QByteArray anim;
    putLe(anim, 0, 4); // transparent background
    putLe(anim, 0, 2); // loop for ever
    // The leading WEBP belongs to the body because the RIFF size counts it.
    QByteArray body = "WEBP" + chunk("VP8X", vp8x) + chunk("ANIM", anim);
    for (int i = 0; i < frameCount; ++i) {
        QByteArray frame;
        putLe(frame, 0, 3); // x / 2
        putLe(frame, 0, 3); // y / 2
        putLe(frame, canvas - 1, 3);
        putLe(frame, canvas - 1, 3);
        putLe(frame, frameMs, 3);
        // With blending on, the previous frame would show through wherever the new one is
        // transparent, leaving trails behind moving parts.
        putLe(frame, 0x02, 1); // every frame covers the canvas: no blending, no disposal
        // The cast makes this a real division; with integers every frame would get phase 0.
        frame.append(frameChunks(encodeWebp(render(art, qreal(i) / frameCount))));
        body.append(chunk("ANMF", frame));
    }
    QByteArray file = "RIFF";
    // Counts everything after the 8 bytes of RIFF and this field, so the finished file is 8 bytes
    // longer than the number stored.
    putLe(file, quint32(body.size()), 4);
    return file + body;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // Creates missing parent folders, so the assets folder need not exist beforehand. A failure
    // here shows up when the file is opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the WebP check because Qt finds its image plugins through the application's
    // library paths. A core application is enough while the stickers use shapes alone; drawing
    // text would need QGuiApplication for fonts.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <assets dir>\n", argv[0]);
        return 2;
    }
    // Tested before anything is written, so a missing plugin leaves the assets folder untouched.
    if (!QImageWriter::supportedImageFormats().contains("webp")) {
        std::fprintf(stderr, "Qt has no WebP writer here (install qt6-image-formats-plugins)\n");
        return 1;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    // The manifest's key order is part of how people read it, so it is written by hand.
    QByteArray manifest = "{\n  \"sets\": [";
    bool firstSet = true;
    for (const SetArt& set : sets()) {
        // The comma goes in front of every entry but the first, because JSON allows none after the
        // last.
        manifest += firstSet ? "\n" : ",\n";
        firstSet = false;
        manifest += "    {\n      \"id\": \"" + QByteArray(set.id) + "\",\n      \"name\": \"" +
                    QByteArray(set.name) + "\",\n      \"stickers\": [";
        bool firstSticker = true;
        for (const StickerArt& art : set.stickers) {
            manifest += firstSticker ? "\n" : ",\n";
            firstSticker = false;
            manifest += "        { \"id\": \"" + QByteArray(art.id) + "\", \"label\": \"" +
                        QByteArray(art.label) + "\" }";
            const QString name =
                QStringLiteral("/%1/%2.webp").arg(QLatin1String(set.id), QLatin1String(art.id));
            writeFile(root + QStringLiteral("/stickers") + name, encodeWebp(render(art, art.stillPhase)));
            writeFile(root + QStringLiteral("/stickers-anim") + name, animatedWebp(art));
        }
        manifest += "\n      ]\n    }";
    }
    manifest += "\n  ]\n}\n";
    // Parsed only as a check; the hand-laid text is what gets written.
    if (QJsonDocument::fromJson(manifest).isNull()) {
        std::fprintf(stderr, "generated manifest is not JSON\n");
        return 1;
    }
    // Written last: writeFile() and the encoders exit on failure, so a new manifest appears only
    // after its images have been produced.
    writeFile(root + QStringLiteral("/stickers/manifest.json"), manifest);
    return 0;
}
