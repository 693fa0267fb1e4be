import QtQuick
import QtQuick.Controls
import Zeltavo

// The content of a bottom sheet: scrolls once it would be taller than 80 % of the window.
//
//     ZSheetBody { Column { width: parent.width; ... } }
Flickable {
    id: body

    default property alias content: holder.data
    // The window's height, or the screen's outside a window.
    readonly property real maxHeight: 0.8 * (Window.height > 0 ? Window.height : Screen.height)

    width: parent ? parent.width : implicitWidth
    implicitWidth: holder.implicitWidth
    implicitHeight: Math.min(holder.implicitHeight, maxHeight)
    contentWidth: width
    contentHeight: holder.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    interactive: contentHeight > height

    Item {
        id: holder
        width: body.width
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }

    ScrollBar.vertical: ScrollBar { policy: body.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
}
