import QtQuick
import QtQuick.Controls
import Zeltavo

// A centred modal dialog: raised background, corners rounded 20, title in title medium and
// content in body small.
Dialog {
    id: dialog

    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 360, 360)
    padding: 24
    topPadding: 16
    font: ZTheme.bodySmall

    background: Rectangle {
        radius: ZTheme.sheetRadius
        color: ZTheme.zc.raised
    }
    header: Label {
        visible: dialog.title.length > 0
        text: dialog.title
        font: ZTheme.titleMedium
        color: ZTheme.zc.text
        padding: 24
        bottomPadding: 0
        wrapMode: Text.Wrap
    }
}
