import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// The app's one modal sheet: from the bottom edge, on the raised colour, top corners rounded 20,
// a drag handle in the line colour unless it cannot be dragged (`interactive: false`). A drag
// down, a tap outside or Escape closes it. `result` is what the navigator hands back when it has
// closed (undefined: nothing); a sheet sets it just before closing itself.
Drawer {
    id: sheet

    property var result: undefined

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    modal: true
    dim: true
    // A dark veil in both brightnesses: the style's own is a light one in dark mode.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, ZTheme.dark ? 0.6 : 0.5) }
    width: parent ? parent.width : 0
    height: Math.min(implicitHeight, parent ? parent.height : implicitHeight)
    topPadding: 24 // room for the drag handle
    leftPadding: 0
    rightPadding: 0
    bottomPadding: 0
    // Popups live in the window's overlay: the theme is set here, not inherited from a screen.
    Material.theme: ZTheme.dark ? Material.Dark : Material.Light
    Material.primary: ZTheme.zc.accent
    Material.accent: ZTheme.zc.accent
    Material.foreground: ZTheme.zc.text
    Material.background: ZTheme.zc.raised

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: ZTheme.sheetRadius
            color: ZTheme.zc.raised
        }
        // Square bottom corners: the rounding shows at the top only.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: ZTheme.sheetRadius
            color: ZTheme.zc.raised
        }
        Rectangle {
            objectName: "sheetHandle"
            // Only where a drag can close the sheet.
            visible: sheet.interactive
            anchors.top: parent.top
            anchors.topMargin: 10
            anchors.horizontalCenter: parent.horizontalCenter
            width: 32
            height: 4
            radius: 2
            color: ZTheme.zc.line
        }
    }
}
