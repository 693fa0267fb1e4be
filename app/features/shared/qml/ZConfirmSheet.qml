import QtQuick
import QtQuick.Controls
import Zeltavo

// Asks to confirm an action: `result` is true only after the confirm button; Cancel and every
// other way of closing leave it false.
ZBottomSheet {
    id: sheet
    objectName: "zConfirmSheet"

    property QtObject catalog: null
    property string title
    property string body
    property string confirmLabel
    property bool danger: false

    result: false

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 16

            ZText {
                objectName: "confirmTitle"
                width: parent.width
                text: sheet.title
                font: ZTheme.titleMedium
                lineHeight: ZTheme.titleMediumLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 8 }
            ZText {
                objectName: "confirmBody"
                width: parent.width
                text: sheet.body
                font: ZTheme.bodySmall
                lineHeight: ZTheme.bodySmallLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 24 }
            ZOutlinedButton {
                objectName: "confirmButton"
                width: parent.width
                implicitHeight: 48
                text: sheet.confirmLabel
                textColor: sheet.danger ? ZTheme.zc.danger : ZTheme.zc.accent
                outlineColor: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.4)
                onClicked: {
                    sheet.result = true
                    sheet.close()
                }
            }
            Item { width: 1; height: 8 }
            ZFilledButton {
                objectName: "cancelButton"
                width: parent.width
                text: sheet.catalog ? sheet.catalog.text("cancel") : ""
                fillColor: ZTheme.zc.fill
                textColor: ZTheme.zc.text
                onClicked: {
                    sheet.result = false
                    sheet.close()
                }
            }
        }
    }
}
