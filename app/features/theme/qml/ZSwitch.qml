import QtQuick
import QtQuick.Controls
import Zeltavo

// On: accent track, onAccent thumb. Off: fill track with a line outline, subtle-text thumb.
Switch {
    id: control

    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 52
        implicitHeight: 32
        x: control.leftPadding + (control.availableWidth - width) / 2 * (control.text.length > 0 ? 0 : 1)
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? ZTheme.zc.accent : ZTheme.zc.fill
        border.width: control.checked ? 0 : 2
        border.color: ZTheme.zc.line
        opacity: control.enabled ? 1 : 0.38

        Rectangle {
            objectName: "switchThumb"
            readonly property real edge: control.checked || control.down ? 24 : 16
            width: edge
            height: edge
            radius: edge / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 4 : (parent.height - height) / 2
            // Off, the thumb takes the subtle text colour: it stands out on the fill in either
            // brightness.
            color: control.checked ? ZTheme.zc.onAccent : ZTheme.zc.subtleText
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: ZText {
        leftPadding: control.indicator.width + 12
        text: control.text
        font: ZTheme.bodyLarge
        color: ZTheme.zc.text
        verticalAlignment: Text.AlignVCenter
    }
}
