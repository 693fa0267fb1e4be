// Icons drawn by the path icon item: every pixel the same as a Canvas filling the same path.

#include "features/shared/path_icon.h"
#include "features/shell/app.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

// Each named picture of `icon` (chosen by `choice`, given `name`) at the sizes, tints, offsets and
// opacities the screens give them, once as the icon and once to its right as a Canvas filling the
// same path; `half` is where the Canvas side begins. The composer's paths come from a hidden
// ComposerIcon.
QByteArray pairs(const char* icon, const char* choice, const char* names) {
    return QByteArray(R"(import QtQuick
import Zeltavo
Rectangle {
    id: scene
    readonly property var names: [)") +
           names + R"(]
    readonly property var looks: [
        { size: 16, tint: "#ffffff", x: 0, opacity: 1 },
        { size: 20, tint: "#6b6f76", x: 0, opacity: 1 },
        { size: 22, tint: "#99b3261e", x: 0, opacity: 0.6 },
        { size: 24, tint: "#1c6ef2", x: 0.5, opacity: 1 },
        { size: 36, tint: "#e6e1e5", x: 0.25, opacity: 1 }
    ]
    property color retint: "#1c1b1f"
    readonly property int half: 240
    width: half * 2
    height: names.length * 40
    color: "#808080"
    ComposerIcon { id: composerPaths; visible: false }
    component CanvasIcon: Canvas {
        property string path
        property color tint
        onTintChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.scale(width / 24, height / 24)
            ctx.fillStyle = tint
            ctx.path = path
            ctx.fill()
        }
    }
    // The first name whose icon has no path, or "": a misspelt name would draw nothing on either side.
    function unknownName(): string {
        for (let i = 0; i < cells.count; ++i)
            if (cells.itemAt(i).children[0].path === "")
                return cells.itemAt(i).name
        return ""
    }
    Repeater {
        id: cells
        model: scene.names.length * scene.looks.length
        Item {
            readonly property string name: scene.names[Math.floor(index / scene.looks.length)]
            readonly property var look: scene.looks[index % scene.looks.length]
            readonly property color tint: index === 0 ? scene.retint : look.tint
            x: (index % scene.looks.length) * 44 + look.x
            y: Math.floor(index / scene.looks.length) * 40
            )" +
           icon + R"( {
                id: icon
                width: look.size; height: look.size
                )" +
           choice + R"(; tint: parent.tint; opacity: look.opacity
            }
            CanvasIcon {
                x: scene.half
                width: look.size; height: look.size
                path: icon.path; tint: parent.tint; opacity: look.opacity
            }
        }
    }
})";
}

// Lets both sides settle: Canvases paint in the frame after their first polish.
QImage settledGrab(QQuickView& view) {
    for (int i = 0; i < 4; ++i) {
        view.requestUpdate();
        QTest::qWait(30);
    }
    return view.grabWindow();
}

// Where the icon side differs from the Canvas side; empty when every pixel is the same.
std::string firstDifference(QQuickView& view, const QImage& image) {
    const int half = qRound(view.rootObject()->property("half").toInt() * image.devicePixelRatio());
    const QImage icons = image.copy(0, 0, half, image.height());
    const QImage canvases = image.copy(half, 0, half, image.height());
    QImage blank(icons.size(), icons.format());
    blank.fill(QColor(0x80, 0x80, 0x80));
    if (icons == blank)
        return "nothing drawn";
    for (int y = 0; y < icons.height(); ++y)
        for (int x = 0; x < icons.width(); ++x)
            if (icons.pixel(x, y) != canvases.pixel(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       QString::number(icons.pixel(x, y), 16).toStdString() + " against " +
                       QString::number(canvases.pixel(x, y), 16).toStdString();
    return {};
}

TEST(PathIcon, DrawsWhatACanvasFillingItsPathDraws) {
    const struct Case {
        const char* icon;
        const char* choice;
        const char* names;
    } cases[] = {
        {"RoomsIcon", "path: icon[name]",
         R"("gear", "plus", "bell", "refresh", "chat", "key", "qr", "info")"},
        {"SettingsIcon", "path: icon[name]",
         R"("phone", "qr", "mail", "lock", "share", "photos", "devices", "link", "shield")"},
        {"DetailIcon", "icon: name",
         R"("lock", "lockOpen", "camera", "edit", "share", "link", "key", "qr", "refresh", "close", "plus",
            "minus", "chevronRight", "personAdd")"},
        // Not yet drawn by the item; its paths are, should it be.
        {"PathIcon", "path: composerPaths.pathOf(name)",
         R"("heartFilled", "heartOutline", "reply", "pinFilled", "pinOutline", "copy", "bin", "refresh",
            "photo", "folder", "document", "plus", "emoji", "keyboard", "arrowUp", "close", "clock",
            "expandMore", "expandLess", "brokenImage", "hourglassDisabled", "download", "saveAlt",
            "verifiedUser")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        QQuickView view;
        App::prepareEngine(*view.engine());
        QQmlComponent component(view.engine());
        component.setData(pairs(c.icon, c.choice, c.names), QUrl(QStringLiteral("qrc:/probe/Pairs.qml")));
        auto* root = qobject_cast<QQuickItem*>(component.create());
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        view.setContent(QUrl(), &component, root);
        view.resize(int(root->width()), int(root->height()));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QString unknown;
        QMetaObject::invokeMethod(root, "unknownName", Q_RETURN_ARG(QString, unknown));
        EXPECT_EQ(unknown.toStdString(), "");
        EXPECT_EQ(firstDifference(view, settledGrab(view)), "");
        // A new tint is drawn anew, as the Canvas repaints.
        root->setProperty("retint", QColor(QStringLiteral("#d0bcff")));
        EXPECT_EQ(firstDifference(view, settledGrab(view)), "") << "after a new tint";
    }
}

} // namespace
