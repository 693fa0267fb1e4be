import QtQuick
import QtQuick.Controls
import Zeltavo

// A round 56 × 56 step button: a tap steps once; held, it steps again every 110 ms while it
// can (the controller's repeat). Dimmed to 35 % while disabled.
Item {
    id: button

    // The DetailIcon it shows, by name.
    property string icon
    property bool active: true
    signal step()
    signal hold()
    signal release()

    implicitWidth: 56
    implicitHeight: 56
    opacity: active ? 1 : 0.35
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: ZTheme.zc.fill
        border.width: 1
        border.color: ZTheme.zc.line
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: ZTheme.zc.text
            opacity: area.pressed ? 0.10 : area.containsMouse ? 0.04 : 0
        }
    }
    DetailIcon {
        anchors.centerIn: parent
        width: 26
        height: 26
        icon: button.icon
        tint: ZTheme.zc.text
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.active
        hoverEnabled: true
        onClicked: button.step()
        onPressAndHold: button.hold()
        onReleased: button.release()
        onCanceled: button.release()
    }
    Component.onDestruction: button.release()
}
