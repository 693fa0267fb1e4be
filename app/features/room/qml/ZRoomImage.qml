import QtQuick
import QtQuick.Controls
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
    // In the list: a tap opens the viewer.
    property bool opensViewer: false
    // The load behind the picture; screenshots hand one in on fixed data.
    property RoomImageState imageState: ownState

    readonly property bool storable: imageState.storable
    readonly property int mediaState: imageState.storable ? imageState.state : network.status === MediaImage.Ready ? RoomImageState.Ready
                                      : network.status === MediaImage.Error ? RoomImageState.Failed : RoomImageState.Loading
    readonly property bool showsCaption: imageHeight < 0 || imageHeight >= 88
    readonly property color noticeColor: inViewer ? Qt.rgba(1, 1, 1, 0.7) : ZTheme.zc.subtleText

    implicitWidth: imageWidth >= 0 ? imageWidth : (picture.implicitWidth > 0 ? picture.implicitWidth : 200)
    implicitHeight: imageHeight >= 0 ? imageHeight : (picture.implicitHeight > 0 ? picture.implicitHeight : 200)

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

    Rectangle {
        objectName: "roomImageFrame"
        anchors.fill: parent
        visible: !image.inViewer && image.mediaState !== RoomImageState.Ready
        radius: image.radius
        color: ZTheme.zc.fill
    }

    Image {
        id: picture
        objectName: "roomImagePicture"
        anchors.fill: parent
        visible: image.mediaState === RoomImageState.Ready
        source: image.mediaState !== RoomImageState.Ready ? "" : image.imageState.storable ? image.imageState.localSource : network.source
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
            path: image.mediaState === RoomImageState.Expired ? hourglassDisabled : brokenImage
            tint: image.noticeColor
        }
        Label {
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
