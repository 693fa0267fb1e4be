import QtQuick
import QtQuick.Controls
import Zeltavo

// The notice that this device rejoined without its past conversations, with a way to keep them
// from now on.
Rectangle {
    id: notice
    objectName: "rejoinNotice"
    property QtObject catalog: null
    signal dismiss()
    signal turnOn()

    function t(key) { return catalog ? catalog.text(key) : "" }

    implicitHeight: column.implicitHeight + 24
    radius: 14
    color: ZTheme.zc.raised
    border.width: 1
    border.color: ZTheme.zc.line

    Column {
        id: column
        x: 16
        y: 14
        width: parent.width - 32
        spacing: 4
        ZText {
            width: parent.width
            wrapMode: Text.Wrap
            text: notice.t("rejoinNoticeBody")
            font: ZTheme.bodyMedium
            color: ZTheme.zc.text
        }
        Row {
            anchors.right: parent.right
            spacing: 4
            ZTextButton {
                objectName: "rejoinNoticeClose"
                text: notice.t("closeButton")
                textColor: ZTheme.zc.subtleText
                onClicked: notice.dismiss()
            }
            ZTextButton {
                objectName: "rejoinNoticeAction"
                text: notice.t("rejoinNoticeAction")
                onClicked: notice.turnOn()
            }
        }
    }
}
