import QtQuick
import QtQuick.Controls
import Zeltavo

// A centred modal dialog: raised background, corners rounded 20, title in title medium and
// content in body small.
Dialog {
    id: dialog

    modal: true
    // A dark veil in both brightnesses: the style's own is a light one in dark mode.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, ZTheme.dark ? 0.6 : 0.5) }
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 360, 360)
    padding: 24
    topPadding: 16
    font: ZTheme.bodySmall

    background: Rectangle {
        radius: ZTheme.sheetRadius
        color: ZTheme.zc.raised
    }
    header: ZText {
        visible: dialog.title.length > 0
        text: dialog.title
        font: ZTheme.titleMedium
        color: ZTheme.zc.text
        padding: 24
        bottomPadding: 0
        wrapMode: Text.Wrap
    }
}
