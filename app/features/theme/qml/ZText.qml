import QtQuick
import QtQuick.Controls

// Every text of the app is one of these: names, messages, previews and system lines from other
// people or the server are shown as written, never read as markup (no styling from a member, no
// picture fetched from an address in a message).
Label {
    textFormat: Text.PlainText
}
