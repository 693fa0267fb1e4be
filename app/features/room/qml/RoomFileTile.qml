import QtQuick
import QtQuick.Controls
import Zeltavo

// The tile of a file message in the bubble's colours and shape: name, size and state; a tap
// opens a ready file or downloads one that waits or failed.
Item {
    id: tile
    objectName: "roomFileTile"

    property alias url: file.url
    property alias name: file.name
    property alias size: file.size
    property bool mine: false
    property real radiusTopLeft: 18
    property real radiusTopRight: 18
    property real radiusBottomLeft: 18
    property real radiusBottomRight: 18
    property real maxWidth: 300
    // The page's root controller, found up the parents (the row's list sits in the page).
    property RootController controller: {
        for (var p = tile.parent; p; p = p.parent)
            if (p.controller !== undefined && p.controller !== null && p.controller.navigator !== undefined)
                return p.controller
        return null
    }
    readonly property QtObject catalog: controller ? controller.l10n.catalog : null
    readonly property alias fileState: file.state

    readonly property color fg: mine ? ZTheme.zc.mineBubbleText : ZTheme.zc.otherBubbleText
    readonly property string statusText: {
        var key = file.statusKey
        var said = key !== "" && catalog ? catalog.text(key, []) : ""
        if (!file.statusWithSize)
            return said
        return said === "" ? file.sizeText : file.sizeText + " \u00B7 " + said
    }

    implicitWidth: Math.min(maxWidth, row.implicitWidth + 24)
    implicitHeight: row.implicitHeight + 20

    RoomFileTileController {
        id: file
        root: tile.controller
    }

    RoomBubbleShape {
        anchors.fill: parent
        fillColor: tile.mine ? ZTheme.zc.mineBubble : ZTheme.zc.otherBubble
        strokeColor: ZTheme.zc.otherBubbleBorder
        outlined: !tile.mine && ZTheme.zc.otherBubbleBorder.a > 0
        topLeft: tile.radiusTopLeft
        topRight: tile.radiusTopRight
        bottomLeft: tile.radiusBottomLeft
        bottomRight: tile.radiusBottomRight
    }

    Row {
        id: row
        x: 12
        y: 10
        spacing: 10
        width: tile.width - 24
        Rectangle {
            width: 40
            height: 40
            radius: 10
            color: Qt.rgba(tile.fg.r, tile.fg.g, tile.fg.b, 0.12)
            Label {
                objectName: "fileTileIcon"
                anchors.centerIn: parent
                text: file.state === RoomImageState.Expired ? "\u231B"
                    : file.state === RoomImageState.TapToFetch ? "\u2B07" : "\uD83D\uDCC4"
                color: tile.fg
                font.pixelSize: 20
            }
        }
        Column {
            width: row.width - 50
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Label {
                objectName: "fileTileName"
                width: parent.width
                text: file.displayName
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                font: ZTheme.bodyMedium
                color: tile.fg
            }
            Label {
                objectName: "fileTileStatus"
                width: parent.width
                text: tile.statusText
                elide: Text.ElideRight
                font: ZTheme.bodySmall
                color: tile.fg
                opacity: 0.75
            }
        }
    }

    MouseArea {
        objectName: "fileTileTap"
        anchors.fill: parent
        enabled: file.tappable
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: file.tap()
    }
}
