import QtQuick
import QtQuick.Controls
import Zeltavo

// A modal sheet from the bottom edge: raised background, top corners rounded 20, a drag handle in
// the line colour. Dragging it down or tapping outside closes it. `result` is what the navigator
// hands back when the sheet closes (undefined: nothing).
Drawer {
    id: sheet

    property var result: undefined
    default property alias content: body.data

    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : 360
    height: Math.min(implicitHeight, parent ? parent.height : implicitHeight)
    topPadding: 0
    leftPadding: 0
    rightPadding: 0
    bottomPadding: 0
    implicitHeight: handle.height + body.implicitHeight

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: ZTheme.sheetRadius
            color: ZTheme.zc.raised
        }
        Rectangle { // square bottom corners
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.height / 2
            color: ZTheme.zc.raised
        }
    }

    contentItem: Item {
        Item {
            id: handle
            width: parent.width
            height: 48
            Rectangle {
                objectName: "sheetHandle"
                width: 32
                height: 4
                radius: 2
                anchors.horizontalCenter: parent.horizontalCenter
                y: 22
                color: ZTheme.zc.line
            }
        }
        Item {
            id: body
            y: handle.height
            width: parent.width
            height: parent.height - handle.height
            implicitHeight: childrenRect.height
        }
    }
}
