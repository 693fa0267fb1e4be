import QtQuick
import QtQuick.Controls
import Zeltavo

// The tile of a file message in the bubble's colours and shape: name, size and state; a tap
// opens a ready file or downloads one that waits or failed.
Item {
    id: tile
    objectName: "roomFileTile"

    property string url
    property string name: "file"
    property real size: 0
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
    // The tile's download and open; screenshots hand one in on fixed data.
    property RoomFileTileController file: ownFile
    property QtObject catalog: controller ? controller.l10n.catalog : null
    readonly property int fileState: tile.file.state

    readonly property color fg: mine ? ZTheme.zc.mineBubbleText : ZTheme.zc.otherBubbleText
    readonly property string statusText: {
        var key = tile.file.statusKey
        var said = key !== "" && catalog ? catalog.text(key, []) : ""
        if (!tile.file.statusWithSize)
            return said
        if (tile.file.sizeText === "")
            return said
        return said === "" ? tile.file.sizeText : tile.file.sizeText + " \u00B7 " + said
    }

    // From the texts' own widths: the row's width follows the tile's.
    implicitWidth: Math.min(maxWidth, 24 + 50 + Math.max(nameLine.implicitWidth, statusLine.implicitWidth))
    implicitHeight: Math.max(40, texts.implicitHeight) + 20

    RoomFileTileController {
        id: ownFile
        root: tile.controller
        url: tile.file === ownFile ? tile.url : ""
        name: tile.name
        size: tile.size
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
            ComposerIcon {
                objectName: "fileTileIcon"
                anchors.centerIn: parent
                icon: tile.file.state === RoomImageState.Expired ? "hourglassDisabled"
                    : tile.file.state === RoomImageState.TapToFetch ? "download" : "document"
                tint: tile.fg
            }
        }
        Column {
            id: texts
            width: row.width - 50
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            ZText {
                id: nameLine
                objectName: "fileTileName"
                width: parent.width
                text: tile.file.displayName
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: ZTheme.bodyMedium
                color: tile.fg
            }
            ZText {
                id: statusLine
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
        enabled: tile.file.tappable
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.file.tap()
    }
}
