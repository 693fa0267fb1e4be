import QtQuick
import QtQuick.Controls
import Zeltavo

// A quiet action in the accent colour, no fill.
Button {
    id: control

    property color textColor: ZTheme.zc.accent

    flat: true
    font: ZTheme.labelLarge
    leftPadding: 12
    rightPadding: 12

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
        implicitHeight: 40
        radius: ZTheme.cardRadius
        color: control.textColor
        opacity: control.down ? 0.12 : control.hovered ? 0.06 : 0
    }
}
