import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// One room picture on black: scaled down to fit, never enlarged until zoomed (pinch or wheel),
// panned when larger than the page; media paths can be saved to the photo library.
Page {
    id: page
    objectName: "roomImageViewer"

    property RootController controller: null
    property string url
    readonly property QtObject catalog: controller ? controller.l10n.catalog : null

    RoomImageViewerController {
        id: viewer
        root: page.controller
        url: page.url
    }

    background: Rectangle { color: "black" }

    header: ToolBar {
        Material.background: "black"
        Material.foreground: "white"
        Material.elevation: 0
        height: 56

        ToolButton {
            id: back
            objectName: "roomViewerBack"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: "\u2190"
            font.pixelSize: 22
            Material.foreground: "white"
            onClicked: if (page.StackView.view) page.StackView.view.pop()
        }
        ToolButton {
            objectName: "roomViewerSave"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: viewer.canSave
            enabled: !viewer.saving
            text: "\u2B73"
            font.pixelSize: 22
            Material.foreground: "white"
            ToolTip.visible: hovered
            ToolTip.text: page.catalog ? page.catalog.text("saveToPhotosTooltip", []) : ""
            onClicked: viewer.save()
        }
    }

    Flickable {
        id: flick
        objectName: "roomViewerFlick"
        anchors.fill: parent
        clip: true
        // Fit inside the page, at most the picture's own size.
        readonly property real fitScale: picture.implicitWidth > 0 && picture.implicitHeight > 0
            ? Math.min(1, width / picture.implicitWidth, height / picture.implicitHeight) : 1
        property real zoom: 1
        readonly property real shownWidth: (picture.implicitWidth > 0 ? picture.implicitWidth : width) * fitScale * zoom
        readonly property real shownHeight: (picture.implicitHeight > 0 ? picture.implicitHeight : height) * fitScale * zoom
        contentWidth: Math.max(width, shownWidth)
        contentHeight: Math.max(height, shownHeight)

        function zoomBy(factor) { zoom = Math.max(1, Math.min(8, zoom * factor)) }

        Item {
            width: flick.contentWidth
            height: flick.contentHeight
            ZRoomImage {
                id: picture
                objectName: "roomViewerImage"
                anchors.centerIn: parent
                width: flick.shownWidth
                height: flick.shownHeight
                url: page.url
                inViewer: true
                fit: Image.PreserveAspectFit
                catalog: page.catalog
            }
        }

        PinchHandler {
            target: null
            property real startZoom: 1
            onActiveChanged: if (active) startZoom = flick.zoom
            onActiveScaleChanged: flick.zoom = Math.max(1, Math.min(8, startZoom * activeScale))
        }
        WheelHandler {
            objectName: "roomViewerWheel"
            acceptedModifiers: Qt.NoModifier | Qt.ControlModifier
            onWheel: (event) => flick.zoomBy(event.angleDelta.y > 0 ? 1.25 : 0.8)
        }
    }
}
