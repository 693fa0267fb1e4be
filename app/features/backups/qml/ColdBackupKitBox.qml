import QtQuick
import QtQuick.Controls
import Zeltavo

// The new recovery kit in a rounded box: selectable text and a copy button.
Rectangle {
    id: box
    objectName: "coldBackupKitBox"

    property string kit
    property string copyTip
    property bool enabled: true
    signal copy()

    implicitHeight: Math.max(kitText.implicitHeight, copyButton.height) + 24
    radius: ZTheme.cardRadius
    color: ZTheme.zc.fill

    TextEdit {
        id: kitText
        objectName: "coldBackupKitText"
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: copyButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: box.kit
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.family: ZTheme.bodyLarge.family
        font.pixelSize: ZTheme.bodyLarge.pixelSize
        font.weight: ZTheme.bodyLarge.weight
        font.letterSpacing: 1
        color: ZTheme.zc.text
        selectionColor: ZTheme.zc.accent
        selectedTextColor: ZTheme.zc.onAccent
    }

    AbstractButton {
        id: copyButton
        objectName: "coldBackupCopyButton"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        enabled: box.enabled
        hoverEnabled: true
        ToolTip.visible: hovered && box.copyTip.length > 0
        ToolTip.text: box.copyTip
        Accessible.name: box.copyTip
        onClicked: box.copy()
        background: Rectangle {
            radius: width / 2
            color: ZTheme.zc.text
            opacity: copyButton.down ? 0.12 : copyButton.hovered ? 0.06 : 0
        }
        contentItem: Item { // two overlapping sheets: the copy sign
            opacity: copyButton.enabled ? 1 : 0.38
            Rectangle {
                x: 16; y: 11; width: 12; height: 13; radius: 2
                color: "transparent"; border.width: 1.5; border.color: ZTheme.zc.subtleText
            }
            Rectangle {
                x: 11; y: 16; width: 12; height: 13; radius: 2
                color: ZTheme.zc.fill; border.width: 1.5; border.color: ZTheme.zc.subtleText
            }
        }
    }
}
