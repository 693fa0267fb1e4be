import QtQuick
import QtQuick.Controls
import Zeltavo

// A person's or room's photo on black, fit inside the page, to pan and pinch-zoom.
Page {
    id: page

    // `title`: the page's own, normally the person's or room's name.
    property string photoUrl

    background: Rectangle { color: "black" }

    // The photo's own black in both brightnesses, and white on it.
    header: ZAppBar {
        objectName: "viewerBar"
        title: page.title
        barColor: "black"
        foreground: "white"
        backVisible: true
        onBack: if (page.StackView.view) page.StackView.view.pop()
    }

    MediaImage {
        id: media
        photoUrl: page.photoUrl
    }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: Math.max(width, photo.width * photo.scale)
        contentHeight: Math.max(height, photo.height * photo.scale)

        Image {
            id: photo
            objectName: "viewerPhoto"
            width: flick.width
            height: flick.height
            anchors.centerIn: parent
            source: media.status === MediaImage.Ready ? media.source : ""
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            cache: true

            PinchHandler {
                target: photo
                minimumScale: 1
                maximumScale: 5
            }
        }
    }

    ZSpinner {
        objectName: "viewerLoading"
        anchors.centerIn: parent
        width: 28
        height: 28
        stroke: 2
        tint: "white"
        visible: media.status === MediaImage.Loading
                 || (media.status === MediaImage.Ready && photo.status === Image.Loading)
    }

    ZText {
        objectName: "viewerBroken"
        anchors.centerIn: parent
        visible: media.status === MediaImage.Error || photo.status === Image.Error
        // A broken picture: the sign stands in for an icon of the toolkit's set.
        text: "\u26A0"
        color: Qt.rgba(1, 1, 1, 0.38)
        font.pixelSize: 48
    }
}
