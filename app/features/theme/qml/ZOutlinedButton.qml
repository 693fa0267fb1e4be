import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// A secondary action: full width, 52 high, a 1-px outline. textColor and outlineColor change the
// look (e.g. accent or danger with a 40 % outline for a confirm button).
Button {
    id: control

    property color textColor: ZTheme.zc.text
    property color outlineColor: ZTheme.zc.line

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
        opacity: control.enabled ? 1 : 0.38
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: ZTheme.cardRadius
        color: Qt.rgba(control.textColor.r, control.textColor.g, control.textColor.b,
                       control.down ? 0.12 : control.hovered ? 0.06 : 0)
        border.width: 1
        border.color: control.outlineColor
    }
}
