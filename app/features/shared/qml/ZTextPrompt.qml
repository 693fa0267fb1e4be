import QtQuick
import QtQuick.Controls
import Zeltavo

// One line of text: `result` is the text without surrounding white space (maybe empty) after
// the button or Enter, and stays undefined when the sheet is dismissed.
ZBottomSheet {
    id: sheet
    objectName: "zTextPrompt"

    property string title
    property string hint
    property string initial
    property int maxLength: 30
    property string confirmLabel

    // Lifted above an on-screen keyboard while one shows.
    bottomPadding: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    function confirm() {
        sheet.result = field.text.trim()
        sheet.close()
    }

    onOpened: field.forceActiveFocus()

    Column {
        x: 24
        width: parent.width - 48
        bottomPadding: 16

        ZText {
            objectName: "promptTitle"
            width: parent.width
            text: sheet.title
            font: ZTheme.titleMedium
            lineHeight: ZTheme.titleMediumLineHeight
            lineHeightMode: Text.FixedHeight
            color: ZTheme.zc.text
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 16 }
        ZTextField {
            id: field
            objectName: "promptField"
            width: parent.width
            text: sheet.initial
            placeholderText: sheet.hint
            maxChars: sheet.maxLength
            focus: true
            onAccepted: sheet.confirm()
        }
        Item { width: 1; height: 12 }
        ZFilledButton {
            objectName: "promptConfirm"
            width: parent.width
            text: sheet.confirmLabel
            onClicked: sheet.confirm()
        }
    }
}
