import QtQuick
import Zeltavo

// One row's slice of a ZGroup-looking card inside a list: rounded only at the group's ends, a
// 1-px line above every row but the first. The row goes inside as the default child. Middle
// rows draw plain rectangles; only the two ends clip a rounded one.
Item {
    id: cell

    property bool first: false
    property bool last: false
    default property alias content: holder.data
    readonly property bool end: first || last

    implicitHeight: holder.childrenRect.height + 1 + (last ? 1 : 0)
    clip: end

    Rectangle {
        visible: cell.end
        anchors.fill: parent
        anchors.topMargin: cell.first ? 0 : -radius
        anchors.bottomMargin: cell.last ? 0 : -radius
        radius: ZTheme.cardRadius
        color: ZTheme.zc.raised
        border.width: 1
        border.color: ZTheme.zc.line
    }
    Rectangle {
        visible: !cell.end
        anchors.fill: parent
        color: ZTheme.zc.raised
    }
    Rectangle {
        visible: !cell.end
        width: 1
        height: parent.height
        color: ZTheme.zc.line
    }
    Rectangle {
        visible: !cell.end
        x: parent.width - 1
        width: 1
        height: parent.height
        color: ZTheme.zc.line
    }
    Rectangle {
        visible: !cell.first
        x: 1
        width: parent.width - 2
        height: 1
        color: ZTheme.zc.line
    }
    Item {
        id: holder
        x: 1
        y: 1
        width: parent.width - 2
        height: childrenRect.height
    }
}
