import QtQuick
import Zeltavo

// Every text of the app is one of these: names, messages, previews and system lines from other
// people or the server are shown as written, never read as markup (no styling from a member, no
// picture fetched from an address in a message). A bare text rather than a styled label: a
// label asks the style for its font and colour, a cost on every row of a list.
Text {
    textFormat: Text.PlainText
    // The style's text colours, for a text that sets none (dimmed in a disabled control).
    color: enabled ? ZTheme.zc.text : ZTheme.dark ? "#4dffffff" : "#61000000"
}
