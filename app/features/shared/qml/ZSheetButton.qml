import QtQuick
import QtQuick.Controls
import Zeltavo

// A full-width sheet button: filled (background `fillColor`) or outlined (a 40 % outline in the
// text colour).
Button {
    id: button

    property color textColor: ZTheme.zc.onAccent
    property color fillColor: ZTheme.zc.accent
    property bool outlined: false

    implicitHeight: ZTheme.buttonHeight
    width: parent ? parent.width : implicitWidth
    flat: true

    contentItem: Label {
        text: button.text
        font: ZTheme.labelLarge
        color: button.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: ZTheme.cardRadius
        color: button.outlined ? "transparent" : button.fillColor
        border.width: button.outlined ? 1 : 0
        border.color: Qt.rgba(button.textColor.r, button.textColor.g, button.textColor.b, 0.4)

        Rectangle { // press and hover feedback
            anchors.fill: parent
            radius: parent.radius
            color: button.textColor
            opacity: button.down ? 0.12 : button.hovered ? 0.05 : 0
        }
    }
}
