/*
 * Draws a QML scene in a real window, waits until the picture stands still and compares it pixel
 * by pixel with a stored PNG. The every-theme check runs the single-case check once per theme and
 * mode; that one renders, then either writes the result as the new reference or compares it and
 * leaves the drawn picture in a temp directory on a mismatch. A failure to draw travels as a null
 * image plus a text, which becomes the assertion's message. Each render has its own window and QML
 * engine, while the Material style and the fonts are set up once for the whole process.
 */
#include "screenshot.h"

#include "core/l10n/app_locale.h"
#include "core/l10n/catalog_object.h"
#include "core/theme/z_theme.h"
#include "features/shell/app.h"
#include "features/theme/theme_tokens.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QThread>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zeltavo::test {

namespace {

QString modeName(Brightness brightness) {
    return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// The stem shared by the reference and the failure pictures, such as
// zgroup_three_quiet_teal_light. The three texts go through one arg() call, so a percent sign
// inside the name is not taken for a placeholder.
QString caseName(const QString& name, ZThemeId id, Brightness brightness) {
    return QStringLiteral("%1_%2_%3").arg(name, storageOf(id), modeName(brightness));
}

// Unset, empty and "0" mean compare; any other value, even "false", means write.
bool updating() {
    const QByteArray flag = qgetenv("ZELTAVO_UPDATE_SCREENSHOTS");
    return !flag.isEmpty() && flag != "0";
}

QByteArray frameSource(const ScreenshotScene& scene) {
    return QByteArrayLiteral("import QtQuick\n"
                             "import QtQuick.Controls\n"
                             "import QtQuick.Controls.Material\n"
                             "import Zeltavo\n"
                             "Rectangle {\n"
                             "    objectName: \"screenshotFrame\"\n"
                             "    color: ZTheme.zc.background\n"
                             "    Material.theme: ZTheme.dark ? Material.Dark : Material.Light\n"
                             "    Material.primary: ZTheme.zc.accent\n"
                             "    Material.accent: ZTheme.zc.accent\n"
                             "    Material.background: ZTheme.zc.background\n"
                             "    Material.foreground: ZTheme.zc.text\n"
                             "    Item {\n"
                             "        x: 8; y: 8\n"
                             "        width: parent.width - 16; height: parent.height - 16\n") +
           scene.qml + QByteArrayLiteral("\n    }\n}\n");
}

// Lets the window draw until `done` or the time is up.
bool spinUntil(const std::function<bool()>& done, int limitMs) {
    // The condition is tested before the clock, so one that already holds succeeds even with no
    // time left. Events must be processed between tests, since exposure, timers and animations
    // advance only through them.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// One fixed pixel format, so that two grabs can be compared directly with ==.
QImage grab(QQuickView& view) {
    return view.grabWindow().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// On different sizes the result keeps a total of 0 and a null mask, so callers must look at
// sameSize before using the rest.
ImageDiff compareImages(const QImage& actual, const QImage& reference, int channelTolerance) {
    ImageDiff diff;
    diff.sameSize = actual.size() == reference.size();
    if (!diff.sameSize)
        return diff;
    // The loops below read scan lines as QRgb, which holds only for a 32-bit format like this one.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage r = reference.convertToFormat(QImage::Format_ARGB32);
    diff.total = qint64(a.width()) * a.height();
    diff.mask = QImage(a.size(), QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pr = reinterpret_cast<const QRgb*>(r.constScanLine(y));
        auto* pm = reinterpret_cast<QRgb*>(diff.mask.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // The largest difference of the four channels decides, not their sum: with a tolerance
            // of 6, a pixel off by 6 in all channels still matches, and one off by 7 in red alone
            // differs.
            const int d =
                std::max({std::abs(qRed(pa[x]) - qRed(pr[x])), std::abs(qGreen(pa[x]) - qGreen(pr[x])),
                          std::abs(qBlue(pa[x]) - qBlue(pr[x])), std::abs(qAlpha(pa[x]) - qAlpha(pr[x]))});
            if (d > channelTolerance) {
                ++diff.differing;
                pm[x] = qRgb(255, 0, 0);
            } else {
                // Maps grey 0..255 to 170..255, so even black areas turn pale and the red pixels
                // stand out.
                const int grey = qGray(pa[x]) / 3 + 170;
                pm[x] = qRgb(grey, grey, grey);
            }
        }
    }
    return diff;
}

QImage renderScene(const ScreenshotScene& scene, ZThemeId id, Brightness brightness, QString* error) {
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QImage();
    };
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return fail(QStringLiteral("the offscreen platform draws Material wrongly: run under xvfb-run"));
    // Runs on the first render only, because the style has to be chosen before any Controls QML is
    // loaded. The result is kept too: if the fonts fail once, each later render in the process
    // fails as well.
    static const bool styled = [] {
        if (QQuickStyle::name() != QLatin1String("Material"))
            QQuickStyle::setStyle(QStringLiteral("Material"));
        return registerAppFonts();
    }();
    if (!styled)
        return fail(QStringLiteral("the bundled font could not be loaded"));

    QQuickView view;
    App::prepareEngine(*view.engine());
    // Declared before the context and the scene object, so it is destroyed after them and bindings
    // never outlive the catalog they read.
    CatalogObject english(screenshotCatalog());
    QQmlContext context(view.engine()->rootContext());
    context.setContextProperty(QStringLiteral("catalog"), &english);
    // Set after the default catalog, so an entry of the same name replaces it.
    for (auto it = scene.context.cbegin(); it != scene.context.cend(); ++it)
        context.setContextProperty(it.key(), it.value());
    QQmlComponent component(view.engine());
    component.setData(frameSource(scene), QUrl(QStringLiteral("qrc:/screenshot/%1.qml").arg(scene.name)));
    // Completed inside the window, so that a popup opened on completion has a window to open in.
    std::unique_ptr<QObject> object(component.beginCreate(&context));
    auto* frame = qobject_cast<QQuickItem*>(object.get());
    if (frame) {
        // Parent and size are set before completion, so the scene's completion handlers already
        // see the final geometry.
        frame->setParentItem(view.contentItem());
        frame->setSize(scene.size);
    }
    if (object)
        component.completeCreate();
    // Checked only after completion, so errors raised while completing are reported as well.
    if (!object || component.isError()) {
        QStringList lines;
        for (const QQmlError& e : component.errors())
            lines << e.toString();
        return fail(lines.join(QLatin1Char('\n')));
    }
    if (!frame)
        return fail(QStringLiteral("the scene is not an item"));
    // The module's types exist once a component has imported it.
    auto* tokens = view.engine()->singletonInstance<ThemeTokens*>(qmlTypeId("Zeltavo", 1, 0, "ZTheme"));
    if (!tokens)
        return fail(QStringLiteral("no ZTheme singleton"));
    // The frame already exists, so the theme reaches it through its bindings to ZTheme. The
    // window's own colour has no such binding and is set by hand.
    tokens->apply(id, brightness);
    view.setColor(QColor::fromRgba(tokens->theme().colors.background));
    view.resize(scene.size);
    view.setFlags(Qt::FramelessWindowHint);
    view.show();
    if (!spinUntil([&] { return view.isExposed(); }, 5000))
        return fail(QStringLiteral("the window was never shown"));
    // At a ratio of 2 a 336 x 180 scene would be grabbed as 672 x 360 and could not match its
    // reference.
    if (!qFuzzyCompare(view.devicePixelRatio(), 1.0))
        return fail(QStringLiteral("device pixel ratio %1, not 1").arg(view.devicePixelRatio()));
    // The condition is called again on every turn of the wait, so it may also do work in steps, as
    // the one from viewsGiven does.
    if (scene.ready && !spinUntil([&] { return scene.ready(frame); }, 5000))
        return fail(QStringLiteral("the scene never became ready"));

    // Animations settle: the picture must stay the same for 250 ms, grabbed every 50 ms. Two
    // grabs alone can agree on a loaded machine when no animation tick came between them, and a
    // transition that has not yet begun is then taken as its end.
    QImage last = grab(view);
    // Two clocks: this one bounds the whole wait, the other measures the time since the last
    // change.
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer still;
    still.start();
    while (still.elapsed() < 250) {
        // The condition never holds, so this just processes events for about 50 ms.
        spinUntil([] { return false; }, 50);
        QImage next = grab(view);
        if (next == last)
            continue;
        // Tested only when the picture has changed: a scene that last moved at 4900 ms may still
        // finish its 250 ms of rest.
        if (clock.elapsed() > 5000)
            return fail(QStringLiteral("the scene never stopped moving"));
        last = std::move(next);
        still.restart();
    }
    // A window manager may have given the window another size than the one asked for.
    if (last.size() != scene.size)
        return fail(QStringLiteral("drawn at %1x%2, not %3x%4")
                        .arg(last.width())
                        .arg(last.height())
                        .arg(scene.size.width())
                        .arg(scene.size.height()));
    return last;
}

AppLocalizations screenshotCatalog() {
    return lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
}

LocalClock screenshotClock() {
    const QDateTime now(QDate(2026, 3, 14), QTime(10, 30), QTimeZone::utc());
    return LocalClock{QTimeZone::utc(), [now] { return now; }};
}

// The directory macro must expand to a string literal, since it is joined to the next literal at
// compile time.
QString referencePath(const QString& name, ZThemeId id, Brightness brightness) {
    return QStringLiteral(ZELTAVO_SCREENSHOT_DIR "/%1.png").arg(caseName(name, id, brightness));
}

::testing::AssertionResult matchesReference(const ScreenshotScene& scene, ZThemeId id, Brightness brightness,
                                            ScreenshotTolerance tolerance) {
    const QString name = caseName(scene.name, id, brightness);
    QString error;
    const QImage actual = renderScene(scene, id, brightness, &error);
    if (actual.isNull())
        return ::testing::AssertionFailure() << name.toStdString() << ": " << error.toStdString();
    const QString path = referencePath(scene.name, id, brightness);
    if (updating()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!actual.save(path, "PNG",
                         0)) // quality 0 is the strongest compression: the files live in the repository
            return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        return ::testing::AssertionSuccess() << "wrote " << path.toStdString();
    }
    const QImage reference(path);
    if (reference.isNull())
        return ::testing::AssertionFailure()
               << name.toStdString() << ": no reference at " << path.toStdString()
               << " (write it with ZELTAVO_UPDATE_SCREENSHOTS=1)";
    const ImageDiff diff = compareImages(actual, reference, tolerance.channel);
    // With the default fraction of 0.002, a 336 x 180 picture has 60480 pixels and a limit of
    // 120.96: 120 differing pixels pass, 121 fail.
    const bool ok = diff.sameSize && double(diff.differing) <= tolerance.fraction * double(diff.total);
    if (ok)
        return ::testing::AssertionSuccess();
    // File names are fixed per case, so a later failure overwrites the pictures of an earlier one.
    const QString outDir = QDir::temp().filePath(QStringLiteral("zeltavo-screenshots"));
    QDir().mkpath(outDir);
    const QString actualPath = QDir(outDir).filePath(name + QStringLiteral("_actual.png"));
    actual.save(actualPath);
    auto failure = ::testing::AssertionFailure() << name.toStdString() << ": ";
    // There is no mask to save when the sizes differ, so only the drawn picture is named.
    if (!diff.sameSize)
        return failure << "size " << actual.width() << "x" << actual.height() << " against reference "
                       << reference.width() << "x" << reference.height()
                       << "; drawn: " << actualPath.toStdString();
    const QString diffPath = QDir(outDir).filePath(name + QStringLiteral("_diff.png"));
    diff.mask.save(diffPath);
    return failure << diff.differing << " of " << diff.total << " pixels differ (allowed "
                   << qint64(tolerance.fraction * double(diff.total))
                   << "); drawn: " << actualPath.toStdString() << ", diff: " << diffPath.toStdString();
}

::testing::AssertionResult matchesReferenceInEveryTheme(const ScreenshotScene& scene,
                                                        ScreenshotTolerance tolerance) {
    QStringList failures;
    for (ZThemeId id : allThemeIds)
        for (Brightness brightness : {Brightness::light, Brightness::dark}) {
            // A failing case does not stop the loop, so one run reports all of them.
            const ::testing::AssertionResult one = matchesReference(scene, id, brightness, tolerance);
            if (!one)
                failures << QString::fromStdString(one.message());
        }
    if (failures.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failures.join(QLatin1Char('\n')).toStdString();
}

// The returned function keeps bare pointers to the objects and to the name texts, so all of these
// must live until the scene is drawn; string literals do.
std::function<bool(QQuickItem*)> viewsGiven(QObject* catalog, std::vector<const char*> names, QObject* screen,
                                            const char* popup) {
    return [catalog, names = std::move(names), screen, popup](QQuickItem* frame) {
        const auto named = [frame](const char* name) {
            return frame->findChild<QObject*>(QString::fromLatin1(name));
        };
        for (const char* name : names) {
            QObject* view = named(name);
            // Views found earlier keep what they were given, and the next call carries on from
            // there.
            if (!view)
                return false;
            // A set catalog marks the view as served. One that already has a catalog of its own
            // therefore gets no screen either.
            if (!view->property("catalog").value<QObject*>()) {
                view->setProperty("catalog", QVariant::fromValue(catalog));
                if (screen)
                    view->setProperty("screen", QVariant::fromValue(screen));
            }
        }
        if (!popup)
            return true;
        QObject* sheet = named(popup);
        if (!sheet)
            return false;
        // A popup is visible from the start of its opening transition but opened only at its end,
        // so it is not opened twice and the scene waits for the transition.
        if (!sheet->property("visible").toBool())
            QMetaObject::invokeMethod(sheet, "open");
        return sheet->property("opened").toBool();
    };
}

} // namespace zeltavo::test
