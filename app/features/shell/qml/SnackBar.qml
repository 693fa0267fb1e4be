import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// One short message at the bottom that goes by itself; a new one replaces it.
Rectangle {
    id: bar
    objectName: "snackBar"
    property alias text: label.text

    function show(message) {
        label.text = message
        bar.visible = true
        hide.restart()
    }

    visible: false
    radius: 4
    color: Material.theme === Material.Dark ? "#E0E0E0" : "#323232"
    width: Math.min(label.implicitWidth + 32, (parent ? parent.width : 360) - 32)
    height: label.implicitHeight + 28

    Label {
        id: label
        anchors.fill: parent
        anchors.margins: 14
        wrapMode: Text.Wrap
        color: bar.Material.theme === Material.Dark ? "#212121" : "#FFFFFF"
    }

    Timer {
        id: hide
        interval: 4000
        onTriggered: bar.visible = false
    }
}
