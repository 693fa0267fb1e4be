import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Zeltavo

// The picture of an image message: media paths from the local cache, other URLs from the API
// host only. A spinner frame while loading; a notice when expired or broken, its caption only
// when the picture is at least 88 high (or its height unset). Light on black in the viewer.
Item {
    id: image
    objectName: "roomImage"

    property string url
    // Unset (< 0): the picture's own size, scaled down to the parent.
    property real imageWidth: -1
    property real imageHeight: -1
    property int fit: Image.PreserveAspectCrop
    property bool inViewer: false
    property QtObject catalog: null
    property real radius: 0
    // The frame's corners (a bubble's tail corner is smaller); each the radius unless set.
    property real radiusTopLeft: radius
    property real radiusTopRight: radius
    property real radiusBottomLeft: radius
    property real radiusBottomRight: radius
    // In the list: a tap opens the viewer.
    property bool opensViewer: false
    // The load behind the picture; screenshots hand one in on fixed data.
    property RoomImageState imageState: ownState

    readonly property bool storable: imageState.storable
    // What the load gave; a file that then fails to decode (cut short, a size it cannot have)
    // shows the broken-image notice as a failed load does.
    readonly property int loadState: imageState.storable ? imageState.state : network.status === MediaImage.Ready ? RoomImageState.Ready
                                     : network.status === MediaImage.Error ? RoomImageState.Failed : RoomImageState.Loading
    readonly property bool decodeFailed: loadState === RoomImageState.Ready && picture.status === Image.Error
    readonly property int mediaState: decodeFailed ? RoomImageState.Failed : loadState
    // The size the picture is decoded at, so that its memory never grows with the photo's pixels:
    // the bubble's in the list; in the viewer the photo's own size fitted into the window (the
    // window's size until the file's header is read). Other URLs come decoded from the shared
    // image loader.
    readonly property real pixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    readonly property real windowWidth: Window.window ? Window.window.width * pixelRatio : 0
    readonly property real windowHeight: Window.window ? Window.window.height * pixelRatio : 0
    readonly property real viewerFit: imageState.pictureSize.width > 0 && imageState.pictureSize.height > 0
        ? Math.min(1, windowWidth / imageState.pictureSize.width, windowHeight / imageState.pictureSize.height) : 0
    readonly property size decodeSize: imageWidth >= 0 && imageHeight >= 0
        ? Qt.size(Math.max(1, Math.ceil(imageWidth * pixelRatio)), Math.max(1, Math.ceil(imageHeight * pixelRatio)))
        : !imageState.storable || windowWidth <= 0 || windowHeight <= 0 ? Qt.size(-1, -1)
        : viewerFit > 0 ? Qt.size(Math.max(1, Math.ceil(imageState.pictureSize.width * viewerFit)),
                                  Math.max(1, Math.ceil(imageState.pictureSize.height * viewerFit)))
        : Qt.size(Math.ceil(windowWidth), Math.ceil(windowHeight))
    readonly property size ownSize: imageState.storable && imageState.pictureSize.width > 0 && imageState.pictureSize.height > 0
        ? imageState.pictureSize : Qt.size(picture.implicitWidth, picture.implicitHeight)
    readonly property bool showsCaption: imageHeight < 0 || imageHeight >= 88
    readonly property color noticeColor: inViewer ? Qt.rgba(1, 1, 1, 0.7) : ZTheme.zc.subtleText

    implicitWidth: imageWidth >= 0 ? imageWidth : (ownSize.width > 0 ? ownSize.width : 200)
    implicitHeight: imageHeight >= 0 ? imageHeight : (ownSize.height > 0 ? ownSize.height : 200)

    function t(key) { return catalog ? catalog.text(key, []) : "" }

    RoomImageState {
        id: ownState
        url: image.imageState === ownState ? image.url : ""
    }
    MediaImage {
        id: network
        apiHostOnly: true
        photoUrl: image.imageState.networkUrl
    }

    RoomBubbleShape {
        objectName: "roomImageFrame"
        anchors.fill: parent
        visible: !image.inViewer && image.mediaState !== RoomImageState.Ready
        topLeft: image.radiusTopLeft
        topRight: image.radiusTopRight
        bottomLeft: image.radiusBottomLeft
        bottomRight: image.radiusBottomRight
        fillColor: ZTheme.zc.fill
    }

    Image {
        id: picture
        objectName: "roomImagePicture"
        anchors.fill: parent
        visible: image.mediaState === RoomImageState.Ready
        source: image.loadState !== RoomImageState.Ready ? "" : image.imageState.storable ? image.imageState.localSource : network.source
        sourceSize: image.decodeSize
        fillMode: image.fit
        asynchronous: true
        smooth: true
        mipmap: image.inViewer
    }

    ZSpinner {
        objectName: "roomImageSpinner"
        anchors.centerIn: parent
        width: 24
        height: 24
        visible: image.mediaState === RoomImageState.Loading
        tint: image.inViewer ? "white" : ZTheme.zc.accent
    }

    MouseArea {
        objectName: "roomImageTap"
        anchors.fill: parent
        enabled: image.opensViewer
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            for (var p = image.parent; p; p = p.parent) {
                if (p.controller !== undefined && p.controller !== null && p.controller.navigator !== undefined) {
                    p.controller.navigator.pushPage("RoomImageViewer", { url: image.url })
                    return
                }
            }
        }
    }

    Column {
        objectName: "roomImageNotice"
        anchors.centerIn: parent
        width: Math.min(parent.width - 16, 240)
        spacing: 6
        visible: image.mediaState === RoomImageState.Expired || image.mediaState === RoomImageState.Failed
        ComposerIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            icon: image.mediaState === RoomImageState.Expired ? "hourglassDisabled" : "brokenImage"
            tint: image.noticeColor
        }
        ZText {
            objectName: "roomImageCaption"
            width: parent.width
            visible: image.showsCaption && image.storable
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            text: image.mediaState === RoomImageState.Expired ? image.t("imageExpired") : image.t("imageLoadFailed")
            color: image.noticeColor
            font: ZTheme.bodySmall
        }
    }
}
