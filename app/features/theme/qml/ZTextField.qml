import QtQuick
import QtQuick.Controls
import Zeltavo

// A filled text field: no line at rest, 1.5 px accent when focused, 1.5 px danger on error.
TextField {
    id: control

    property bool error: false

    font: ZTheme.bodyLarge
    color: ZTheme.zc.text
    placeholderTextColor: ZTheme.zc.subtleText
    selectionColor: ZTheme.zc.accent
    selectedTextColor: ZTheme.zc.onAccent
    leftPadding: 16
    rightPadding: 16
    topPadding: 14
    bottomPadding: 14
    verticalAlignment: TextInput.AlignVCenter

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 52
        radius: ZTheme.fieldRadius
        color: ZTheme.zc.fill
        border.width: control.error || control.activeFocus ? 1.5 : 0
        border.color: control.error ? ZTheme.zc.danger : ZTheme.zc.accent
    }
}
