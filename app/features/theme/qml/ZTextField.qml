import QtQuick
import QtQuick.Controls
import Zeltavo

// A filled text field: no line at rest, 1.5 px accent when focused, 1.5 px danger on error.
// `maxChars` limits the text in characters as the user sees them (-1: no limit); use it, never
// maximumLength, which cuts characters in half.
TextField {
    id: control

    property bool error: false
    property int maxChars: -1

    function _limit() {
        if (maxChars < 0 || inputMethodComposing)
            return
        const clipped = TextLimit.clip(text, maxChars)
        if (clipped.length === text.length)
            return
        const at = Math.min(cursorPosition, clipped.length)
        text = clipped
        cursorPosition = at
    }
    onTextChanged: _limit()
    onMaxCharsChanged: _limit()
    onInputMethodComposingChanged: _limit()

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
