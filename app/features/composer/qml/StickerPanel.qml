import QtQuick
import QtQuick.Controls
import Zeltavo

// The built-in stickers: set tabs over a grid of the chosen set's still pictures.
Item {
    id: panel
    property StickerPanelController stickers: null
    property QtObject catalog: null
    signal picked(string setId, string stickerId, string label)

    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    Rectangle {
        width: parent.width
        height: 1
        color: ZTheme.zc.line
    }

    ListView {
        id: tabs
        objectName: "stickerTabs"
        visible: panel.stickers && panel.stickers.loaded
        y: 1
        width: parent.width
        height: 44
        orientation: ListView.Horizontal
        leftMargin: 8
        spacing: 4
        model: panel.stickers ? panel.stickers.sets : null
        delegate: Rectangle {
            required property int index
            required property string name
            required property string picture
            objectName: "stickerTab"
            y: 4
            width: 40
            height: 36
            radius: 8
            color: index === panel.stickers.selectedSet ? ZTheme.zc.fill : "transparent"
            Accessible.name: panel.t("stickerSetLabel", [name])
            Image {
                anchors.centerIn: parent
                width: 30
                height: 30
                source: picture
                sourceSize: Qt.size(60, 60)
                fillMode: Image.PreserveAspectFit
            }
            TapHandler { onTapped: panel.stickers.selectedSet = index }
        }
    }

    GridView {
        id: grid
        objectName: "stickerGrid"
        visible: panel.stickers && panel.stickers.loaded
        x: 4
        y: tabs.y + tabs.height
        width: parent.width - 8
        height: parent.height - y
        clip: true
        // Four square cells a row, 4 pixels apart.
        cellWidth: width / 4
        cellHeight: cellWidth
        model: panel.stickers ? panel.stickers.stickers : null
        delegate: Item {
            required property string setId
            required property string stickerId
            required property string label
            required property string picture
            objectName: "stickerCell"
            width: grid.cellWidth
            height: grid.cellHeight
            Accessible.name: label
            Image {
                x: 2
                y: 2
                width: parent.width - 4
                height: parent.height - 4
                source: picture
                sourceSize: Qt.size(160, 160)
                fillMode: Image.PreserveAspectFit
            }
            TapHandler { onTapped: panel.picked(setId, stickerId, label) }
        }
        Connections {
            target: panel.stickers
            function onSelectedSetChanged() { grid.positionViewAtBeginning() }
        }
    }
}
