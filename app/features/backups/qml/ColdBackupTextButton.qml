import QtQuick
import QtQuick.Controls
import Zeltavo

// A text button whose long label wraps instead of being cut (the backup's warnings are long).
ZTextButton {
    id: button
    width: parent ? parent.width : implicitWidth
    topPadding: 8
    bottomPadding: 8
    contentItem: ZText {
        text: button.text
        font: ZTheme.asWritten(button.font)
        color: button.textColor
        opacity: button.enabled ? 1 : 0.38
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
