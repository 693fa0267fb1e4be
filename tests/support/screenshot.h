#pragma once

// Screenshot tests: a view drawn in every theme and mode, compared with a stored picture.
//
// How to add a screenshot case (any suite with LABEL ui GUI; zeltavo_test_support brings this in):
//
//     const zeltavo::test::ScreenshotScene scene{
//         "zgroup_three",                               // file stem: [a-z0-9_], unique in the repo
//         R"(ZGroup { width: 320; ZRow { title: "A" } ZRow { title: "B" } })",
//         QSize(336, 180)};                             // the frame; keep it small
//     EXPECT_TRUE(zeltavo::test::matchesReferenceInEveryTheme(scene));
//
// The QML is one object placed 8 px from the frame's top left, on the theme's background colour;
// QtQuick, QtQuick.Controls, QtQuick.Controls.Material and Zeltavo are imported, and the Material
// style already takes the theme's roles. Texts must be fixed strings (no clock, no locale). For
// views that open or load something, set `ready` (e.g. until a popup's `opened` is true); the
// picture is taken once `ready` holds and two frames in a row are the same.
//
// Screens on fixed data: `context` hands the scene named objects and values, such as a screen's
// controller already filled by the case; the case owns them and keeps them alive while it draws.
// The scene's context always holds `catalog`, the English catalog object (unless `context` gives
// another). Controllers and helpers that format times take screenshotClock() (a fixed "now" in a
// fixed zone) and texts from screenshotCatalog(), so a screen draws the same on every run:
//
//     SomeController screen(hooksWith(zeltavo::test::screenshotClock())); // rows filled by the case
//     const zeltavo::test::ScreenshotScene scene{
//         "some_screen", R"(SomeView { anchors.fill: parent; controller: screen })", QSize(440, 600),
//         {}, {{"screen", QVariant::fromValue<QObject*>(&screen)}}};
//
// References live in tests/ui/reference/<stem>_<theme>_<mode>.png (theme: quiet_teal, ink_hanji,
// cool_gray; mode: light, dark). To write them instead of comparing, run the test binary with
// ZELTAVO_UPDATE_SCREENSHOTS=1, look at every new picture, and add them. On a mismatch the drawn
// picture and a diff are written to $TMPDIR/zeltavo-screenshots/ and named in the failure.
//
// Run under a real (virtual) display: `xvfb-run -a -s "-screen 0 1280x1024x24" <binary>`; the
// offscreen platform draws Material controls wrongly, so the harness refuses it.

#include "core/theme/theme_id.h"
#include "core/theme/z_colors.h"
#include "features/shared/time_format.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

class QQuickItem;

namespace zeltavo::test {

struct ScreenshotScene {
    QString name;
    QByteArray qml;
    QSize size;
    // Optional: the frame is not taken before this returns true (given the frame's root item).
    std::function<bool(QQuickItem* frame)> ready = {};
    // Optional: names the scene's QML reads from its context (objects as QVariant::fromValue<QObject*>).
    QVariantMap context = {};
};

// The English catalog, as the scene's `catalog` shows it.
AppLocalizations screenshotCatalog();
// "Now" fixed at Saturday 14 March 2026, 10:30 in UTC, which is also the local zone.
LocalClock screenshotClock();

// How far a picture may drift from its reference: a pixel differs when any channel differs by
// more than `channel`; at most `fraction` of the pixels may differ.
struct ScreenshotTolerance {
    int channel = 6;
    double fraction = 0.002;
};

struct ImageDiff {
    bool sameSize = false;
    qint64 differing = 0;
    qint64 total = 0;
    QImage mask; // differing pixels in red over a faded copy of the actual picture
};

ImageDiff compareImages(const QImage& actual, const QImage& reference, int channelTolerance);

// Draws the scene in one theme and mode at device pixel ratio 1 with the bundled font. A failure
// to draw (QML errors, wrong platform, not ready in time) comes back as a null image and `error`.
QImage renderScene(const ScreenshotScene& scene, ZThemeId id, Brightness brightness, QString* error);

// The reference file of one case.
QString referencePath(const QString& name, ZThemeId id, Brightness brightness);

// Draws and compares one case (or writes its reference when ZELTAVO_UPDATE_SCREENSHOTS is set).
::testing::AssertionResult matchesReference(const ScreenshotScene& scene, ZThemeId id, Brightness brightness,
                                            ScreenshotTolerance tolerance = {});
// All six cases; the message lists every one that failed.
::testing::AssertionResult matchesReferenceInEveryTheme(const ScreenshotScene& scene,
                                                        ScreenshotTolerance tolerance = {});

// A scene's `ready` for views that take their texts and state from outside: each item of the
// frame named in `names` is given `catalog` (and `screen`, when given) once; the popup named
// `popup` (when given) is opened, and the scene is ready once it is.
std::function<bool(QQuickItem* frame)> viewsGiven(QObject* catalog, std::vector<const char*> names,
                                                  QObject* screen = nullptr, const char* popup = nullptr);

} // namespace zeltavo::test
