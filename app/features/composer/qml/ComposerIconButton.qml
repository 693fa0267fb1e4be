import QtQuick
import QtQuick.Controls
import Zeltavo

// A 38-pixel round button of the input bar holding one icon.
AbstractButton {
    id: button
    property string glyph
    property color tint: ZTheme.zc.subtleText
    property string tip
    property real iconSize: 24
    implicitWidth: 38
    implicitHeight: 38
    hoverEnabled: true
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
    Accessible.name: tip
    background: Rectangle {
        radius: width / 2
        color: ZTheme.zc.text
        opacity: button.down ? 0.12 : button.hovered ? 0.06 : 0
    }
    contentItem: Item {
        ComposerIcon {
            anchors.centerIn: parent
            width: button.iconSize
            height: button.iconSize
            tint: button.tint
            icon: button.glyph
        }
    }
}
