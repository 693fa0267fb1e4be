import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// The main action: full width, 52 high, accent background. Other fills (e.g. a neutral button in
// `fill` with `text`) through fillColor and textColor.
Button {
    id: control

    property color fillColor: ZTheme.zc.accent
    property color textColor: ZTheme.zc.onAccent

    implicitHeight: ZTheme.buttonHeight
    implicitWidth: Math.max(64, contentItem.implicitWidth + leftPadding + rightPadding)
    Layout.fillWidth: true
    leftPadding: 24
    rightPadding: 24
    topPadding: 0
    bottomPadding: 0
    font: ZTheme.labelLarge

    contentItem: ZText {
        text: control.text
        font: ZTheme.asWritten(control.font)
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: ZTheme.cardRadius
        color: control.fillColor
        opacity: control.enabled ? 1 : 0.38
        Rectangle { // press and hover feedback over the fill
            anchors.fill: parent
            radius: parent.radius
            color: control.textColor
            opacity: control.down ? 0.12 : control.hovered ? 0.06 : 0
        }
    }
}
