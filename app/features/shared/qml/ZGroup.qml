import QtQuick
import Zeltavo

// Rows (or other views) as one rounded card, a 1-px line between consecutive ones.
//
//     ZGroup { ZRow { title: "A" } ZRow { title: "B" } }
Rectangle {
    id: group

    default property alias content: stack.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: 320
    implicitHeight: stack.implicitHeight + 2
    color: ZTheme.zc.raised
    radius: ZTheme.cardRadius

    // The children the column lays out, in order. As the column does, it skips what takes no
    // room: a Repeater among the rows (its rows count, not itself) or an empty item.
    readonly property var shown: {
        const list = []
        for (let i = 0; i < stack.children.length; ++i) {
            const child = stack.children[i]
            if (child.visible && child.width > 0 && child.height > 0)
                list.push(child)
        }
        return list
    }

    Column {
        id: stack
        objectName: "groupColumn"
        x: 1
        y: 1
        width: parent.width - 2
        spacing: 1
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i)
                children[i].width = Qt.binding(function() { return stack.width })
        }
    }

    Repeater {
        id: dividers
        model: Math.max(0, group.shown.length - 1)
        Rectangle {
            objectName: "groupDivider"
            x: 1
            width: group.width - 2
            height: 1
            y: stack.y + group.shown[index].y + group.shown[index].height
            color: ZTheme.zc.line
        }
    }

    // The border goes over the children, so that nothing inside covers it.
    Rectangle {
        anchors.fill: parent
        z: 1
        color: "transparent"
        radius: group.radius
        border.width: 1
        border.color: ZTheme.zc.line
    }
}
