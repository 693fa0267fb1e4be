import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtMultimedia
import Zeltavo

// The full-screen QR scanner: the camera preview under a 240 × 240 frame, a close button and
// the title on top, the hint at the bottom. Without a camera it says so and offers a picture
// file instead. `result` is the first non-empty value found; closing leaves it undefined.
Popup {
    id: page
    objectName: "qrScanPage"

    property QtObject catalog: null
    property QrScanController controller: null
    property string title
    property string hint

    // Set by the first value taken: later detections, also those that arrive while the page
    // closes, are ignored, so the page answers exactly one value.
    property bool done: false
    property var result: undefined

    readonly property bool cameraShown: controller !== null && controller.cameraActive

    // Every batch of detected codes: the first code's value closes the page when it is not empty.
    function _onDetect(codes) {
        if (done)
            return
        const value = codes && codes.length > 0 ? codes[0] : undefined
        if (value === undefined || value === null || String(value).length === 0)
            return
        done = true
        result = String(value)
        close()
    }

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    // The keyboard comes with the page, so Escape leaves it.
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    Material.theme: Material.Dark
    Material.accent: ZTheme.zc.accent
    background: Rectangle { color: "black" }

    onOpened: if (controller && controller.hasCamera) controller.startCamera(preview.videoSink)
    onClosed: if (controller) controller.stopCamera()

    Connections {
        target: page.controller
        function onDetected(codes) { page._onDetect(codes) }
    }

    FileDialog {
        id: pictureDialog
        nameFilters: ["* (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"]
        onAccepted: if (page.controller) page.controller.decodeFile(selectedFile)
    }

    Item {
        anchors.fill: parent

        VideoOutput {
            id: preview
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectCrop
            visible: page.cameraShown
        }

        Column {
            objectName: "cameraUnavailable"
            visible: !page.cameraShown
            anchors.centerIn: parent
            width: parent.width - 64
            spacing: 16

            ZText {
                width: parent.width
                text: page.catalog ? page.catalog.text("cameraUnavailable") : ""
                font: ZTheme.bodyLarge
                lineHeight: ZTheme.bodyLargeLineHeight
                lineHeightMode: Text.FixedHeight
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            // The desktop's stand-in for the camera: a picture of the code.
            ZOutlinedButton {
                objectName: "openPicture"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, 280)
                visible: page.controller !== null
                textColor: "white"
                outlineColor: Qt.rgba(1, 1, 1, 0.4)
                text: page.catalog ? page.catalog.text("attachPhotoOption") : ""
                onClicked: pictureDialog.open()
            }
        }

        // The frame aims the camera; without one the text and the picture button stand there.
        Rectangle {
            objectName: "scanFrame"
            visible: page.cameraShown
            anchors.centerIn: parent
            width: 240
            height: 240
            radius: 20
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(1, 1, 1, 0.7)
        }

        ToolButton {
            id: closeButton
            objectName: "scanClose"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 4
            text: "\u2715"
            font.pixelSize: 20
            palette.buttonText: "white"
            contentItem: ZText {
                text: closeButton.text
                font: ZTheme.asWritten(closeButton.font)
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: page.close()
        }
        ZText {
            objectName: "scanTitle"
            anchors.left: closeButton.right
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: closeButton.verticalCenter
            text: page.title
            font: ZTheme.titleMedium
            color: "white"
            elide: Text.ElideRight
        }

        ZText {
            objectName: "scanHint"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 32
            anchors.rightMargin: 32
            anchors.bottomMargin: 32
            text: page.hint
            font: ZTheme.bodySmall
            lineHeight: ZTheme.bodySmallLineHeight
            lineHeightMode: Text.FixedHeight
            color: Qt.rgba(1, 1, 1, 0.7)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
