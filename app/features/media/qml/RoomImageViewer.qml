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
    property QtObject catalog: controller ? controller.l10n.catalog : null
    // Screenshots hand in the picture's load on fixed data.
    property alias imageState: picture.imageState

    RoomImageViewerController {
        id: viewer
        root: page.controller
        url: page.url
    }

    background: Rectangle { color: "black" }

    header: ZAppBar {
        barColor: "black"
        foreground: "white"
        backVisible: true
        onBack: if (page.StackView.view) page.StackView.view.pop()

        ToolButton {
            id: save
            objectName: "roomViewerSave"
            visible: viewer.canSave
            enabled: !viewer.saving
            implicitWidth: 48
            implicitHeight: 48
            onClicked: viewer.save()
            contentItem: ComposerIcon {
                icon: "saveAlt"
                tint: "white"
                opacity: save.enabled ? 1 : 0.5
            }
            background: Rectangle {
                radius: width / 2
                color: "white"
                opacity: save.down ? 0.12 : save.hovered ? 0.06 : 0
            }
            ToolTip.visible: hovered
            ToolTip.text: page.catalog ? page.catalog.text("saveToPhotosTooltip", []) : ""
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
            target: null
            onWheel: (event) => flick.zoomBy(event.angleDelta.y > 0 ? 1.25 : 0.8)
        }
    }
}
