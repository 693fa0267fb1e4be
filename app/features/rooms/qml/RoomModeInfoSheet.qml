import QtQuick
import QtQuick.Controls
import Zeltavo

// What the room's mode means; with `switchLabel`, a link that closes with true to offer the switch.
ZBottomSheet {
    id: sheet
    objectName: "roomModeInfoSheet"
    property QtObject catalog: null
    property string title
    property string body
    property string switchLabel // empty: no switch offered

    result: false

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 16
            spacing: 8
            ZText {
                objectName: "modeInfoTitle"
                width: parent.width
                wrapMode: Text.Wrap
                text: sheet.title
                font: ZTheme.titleMedium
                color: ZTheme.zc.text
            }
            ZText {
                objectName: "modeInfoBody"
                width: parent.width
                wrapMode: Text.Wrap
                text: sheet.body
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
            }
            ZTextButton {
                objectName: "modeSwitchLink"
                visible: sheet.switchLabel.length > 0
                anchors.right: parent.right
                text: sheet.switchLabel
                onClicked: {
                    sheet.result = true
                    sheet.close()
                }
            }
        }
    }
}
