import QtQuick
import QtQuick.Controls
import Zeltavo

// The room's pinned message under the title bar: two lines, all of them once tapped; an
// owner's long-press offers to unpin it.
Rectangle {
    id: banner
    objectName: "pinnedBanner"
    property string text
    property bool expanded: false
    signal toggled()
    signal longPressed()

    readonly property bool pinned: text.length > 0
    visible: pinned
    height: visible ? Math.max(44, pinText.implicitHeight + 20) : 0
    color: ZTheme.zc.raised

    // The icons are made only while a pin shows: most rooms have none.
    Loader {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        active: banner.pinned
        sourceComponent: ComposerIcon {
            width: 20
            height: 20
            icon: "pinFilled"
            tint: ZTheme.zc.accent
        }
    }
    ZText {
        id: pinText
        objectName: "pinnedText"
        x: 44
        width: parent.width - x - 44
        anchors.verticalCenter: parent.verticalCenter
        text: banner.text
        wrapMode: Text.Wrap
        maximumLineCount: banner.expanded ? 1000 : 2
        elide: Text.ElideRight
        font: ZTheme.bodyMedium
        color: ZTheme.zc.text
    }
    Loader {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        active: banner.pinned
        sourceComponent: ComposerIcon {
            icon: banner.expanded ? "expandLess" : "expandMore"
            tint: ZTheme.zc.subtleText
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: ZTheme.zc.line
    }
    TapHandler {
        onTapped: banner.toggled()
        onLongPressed: banner.longPressed()
    }
}
