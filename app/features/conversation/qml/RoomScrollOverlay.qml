import QtQuick
import QtQuick.Controls
import Zeltavo

// Lies over a message list laid out from the bottom (`list`: a ListView with verticalLayoutDirection
// BottomToTop, item 0 the newest): a thin thumb while the list moves, the date of the topmost
// visible row beside it, and a button back to the newest row. It only reads the list (rows' dates
// and sequences through the model's roles `dateRole` and `seqRole`), so it repaints alone.
//
//     RoomScrollOverlay { anchors.fill: list; list: list; catalog: screen.catalog }
//
// `dateRole` names a role with the row's time (a date, or seconds since the epoch: a message's
// insertedAt, a pending row's createdAt; none: no bubble for it); `seqRole` the message's
// sequence. A quote tap calls jumpToSeq(seq); sending calls scrollToLatest().
Item {
    id: overlay

    property Item list: null
    property QtObject catalog: null
    property string dateRole: "time"
    property string seqRole: "seq"
    property ScrollOverlayController controller: ScrollOverlayController {}

    // Animated to the newest row.
    function scrollToLatest() { controller.scrollToLatest() }
    // Animated to the row of a sequence (a quote's target); false when it is not in the list.
    function jumpToSeq(seq) { return controller.jumpToSeq(seq) }

    Binding { target: overlay.controller; property: "list"; value: overlay.list }
    Binding { target: overlay.controller; property: "catalog"; value: overlay.catalog }
    Binding { target: overlay.controller; property: "dateRole"; value: overlay.dateRole }
    Binding { target: overlay.controller; property: "seqRole"; value: overlay.seqRole }
    Binding { target: overlay.controller; property: "areaHeight"; value: overlay.height }

    Item {
        id: thumb
        objectName: "scrollThumb"
        visible: overlay.controller.thumbShown
        x: overlay.width - width
        y: overlay.controller.thumbTop
        width: 20
        height: overlay.controller.thumbHeight

        Rectangle {
            anchors.right: parent.right
            anchors.rightMargin: 2
            width: 3
            height: parent.height
            radius: width / 2
            color: ZTheme.zc.subtleText
            opacity: 0.45
        }

        MouseArea {
            id: thumbDrag
            objectName: "scrollThumbDrag"
            property real lastY: 0
            anchors.fill: parent
            preventStealing: true
            onPressed: mouse => {
                lastY = mapToItem(overlay, mouse.x, mouse.y).y
                overlay.controller.beginDrag()
            }
            onPositionChanged: mouse => {
                const y = mapToItem(overlay, mouse.x, mouse.y).y
                const dy = y - lastY
                lastY = y
                if (dy !== 0)
                    overlay.controller.dragBy(dy)
            }
            onReleased: overlay.controller.endDrag()
            onCanceled: overlay.controller.endDrag()
        }
    }

    Rectangle {
        objectName: "scrollDateBubble"
        visible: overlay.controller.bubbleShown
        x: overlay.width - 24 - width
        y: overlay.controller.bubbleTop
        height: 28
        width: bubbleLabel.implicitWidth + 24
        radius: height / 2
        color: ZTheme.zc.raised
        border.width: 1
        border.color: ZTheme.zc.line

        ZText {
            id: bubbleLabel
            objectName: "scrollDateBubbleText"
            anchors.centerIn: parent
            text: overlay.controller.bubbleText
            font: ZTheme.labelMedium
            color: ZTheme.zc.text
        }
    }

    // Made the first time it shows (a room opens at its newest row), then kept.
    Loader {
        property bool made: false
        active: made || overlay.controller.jumpShown
        visible: overlay.controller.jumpShown
        // Not from onLoaded: that runs inside the write of `active`, which reads `made`.
        onVisibleChanged: if (visible) made = true
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 12
        anchors.bottomMargin: 12
        sourceComponent: AbstractButton {
            id: jumpButton
            objectName: "jumpToLatestButton"
            width: 40
            height: 40
            padding: 10
            focusPolicy: Qt.NoFocus
            Accessible.name: overlay.catalog ? overlay.catalog.text("jumpToLatest") : ""
            onClicked: overlay.controller.scrollToLatest()

            background: Rectangle {
                radius: width / 2
                color: ZTheme.zc.raised
                border.width: 1
                border.color: ZTheme.zc.line
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: ZTheme.zc.text
                    opacity: jumpButton.down ? 0.10 : jumpButton.hovered ? 0.04 : 0
                }
            }
            contentItem: Canvas {
                implicitWidth: 20
                implicitHeight: 20
                property color tint: ZTheme.zc.text
                onTintChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    const side = Math.min(width, height)
                    ctx.translate((width - side) / 2, (height - side) / 2)
                    ctx.scale(side / 24, side / 24)
                    ctx.fillStyle = tint
                    ctx.path = "M20 12 L18.59 10.59 L13 16.17 V4 H11 V16.17 L5.42 10.58 L4 12 L12 20 Z"
                    ctx.fill()
                }
            }
        }
    }
}
