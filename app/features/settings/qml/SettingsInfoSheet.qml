import QtQuick
import QtQuick.Controls
import Zeltavo

// A heading and a text, nothing else.
ZBottomSheet {
    id: sheet
    objectName: "settingsInfoSheet"

    property string title
    property string body

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 24
            spacing: 12

            ZText {
                objectName: "infoTitle"
                width: parent.width
                text: sheet.title
                font: ZTheme.titleMedium
                lineHeight: ZTheme.titleMediumLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            ZText {
                objectName: "infoBody"
                width: parent.width
                text: DisplayText.keepWords(sheet.body)
                font: ZTheme.bodyMedium
                lineHeight: ZTheme.bodyMediumLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
        }
    }
}
