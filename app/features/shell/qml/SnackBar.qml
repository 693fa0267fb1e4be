import QtQuick
import QtQuick.Controls
import Zeltavo

// One short message at the bottom that goes by itself; a new one replaces it. An inverted strip:
// the text colour as background, the background colour as text.
Rectangle {
    id: bar
    objectName: "snackBar"
    property alias text: label.text
    // It has gone by itself.
    signal dismissed()

    function show(message) {
        label.text = message
        bar.visible = true
        hide.restart()
    }

    visible: false
    radius: ZTheme.fieldRadius
    color: ZTheme.zc.text
    width: Math.min(label.implicitWidth + 32, (parent ? parent.width : 360) - 32)
    height: label.implicitHeight + 28

    ZText {
        id: label
        anchors.fill: parent
        anchors.margins: 14
        wrapMode: Text.Wrap
        font: ZTheme.bodySmall
        color: ZTheme.zc.background
    }

    Timer {
        id: hide
        interval: 4000
        onTriggered: {
            bar.visible = false
            bar.dismissed()
        }
    }
}
