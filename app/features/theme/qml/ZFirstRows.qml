import QtQuick

// The cache buffer for `list`: none until a frame has drawn its rows, so that the first frame
// makes only the rows it shows; then Qt's default, and the rows beyond come after it.
QtObject {
    id: watch
    required property ListView list
    property bool rowsShown: false
    readonly property int cacheBuffer: rowsShown ? 320 : 0

    property Connections frames: Connections {
        target: watch.rowsShown ? null : watch.list.Window.window
        function onFrameSwapped() {
            if (watch.list.count > 0)
                watch.rowsShown = true
        }
    }
}
