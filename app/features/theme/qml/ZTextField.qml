import QtQuick
import QtQuick.Controls
import Zeltavo

// A filled text field: no line at rest, 1.5 px accent when focused, 1.5 px danger on error.
// `maxChars` limits what the user types or pastes, in characters as the user sees them (-1: no
// limit): a full field takes no more wherever the cursor is, a paste keeps what fits. A text set
// from code (the value the field opens with) is shown whole. Use it, never maximumLength, which
// cuts characters in half.
TextField {
    id: control

    property bool error: false
    property int maxChars: -1

    // The text before the latest change and now: an edit is told from the text it changed.
    property string _previousText: ""
    property string _currentText: ""
    onTextChanged: {
        _previousText = _currentText
        _currentText = text
    }
    Component.onCompleted: {
        _previousText = text
        _currentText = text
    }
    function _limitEdit() {
        if (maxChars < 0 || inputMethodComposing)
            return
        const before = _currentText === text ? _previousText : _currentText
        const kept = TextLimit.limitEdit(before, text, cursorPosition, maxChars)
        if (kept.text === text)
            return
        text = kept.text
        cursorPosition = kept.cursor
    }
    onTextEdited: _limitEdit()
    onInputMethodComposingChanged: _limitEdit()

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
