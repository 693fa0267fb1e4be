import QtQuick
import Zeltavo

// A square avatar with rounded corners: the photo when it loads, else the name's first
// character on the fill colour. The root draws the fill: lists make many avatars, so one item
// fewer each.
Rectangle {
    id: avatar

    property string name
    property real size: 48
    property string photoUrl
    property bool ring: false

    radius: SharedViews.avatarRadius(size)
    readonly property bool photoShown: photoLoader.item !== null && photoLoader.item.status === Image.Ready

    implicitWidth: size
    implicitHeight: size
    color: ZTheme.zc.fill

    ZText {
        objectName: "avatarLetter"
        anchors.centerIn: parent
        visible: !avatar.photoShown
        text: SharedViews.avatarLetter(avatar.name)
        color: ZTheme.zc.text
        font.family: ZTheme.labelLarge.family
        font.weight: ZTheme.labelLarge.weight
        font.pixelSize: SharedViews.avatarLetterPixelSize(avatar.size)
    }

    // Without a photo reference there is nothing to fetch or draw: no image is made.
    Loader {
        id: photoLoader
        anchors.fill: parent
        active: avatar.photoUrl.length > 0
        sourceComponent: Image {
            objectName: "avatarPhoto"
            visible: status === Image.Ready
            // The provider crops to cover and rounds the corners, so the photo needs no mask.
            source: media.status === MediaImage.Ready
                    ? media.source + "/rounded/" + (16 / 48) : ""
            sourceSize: Qt.size(Math.ceil(avatar.size), Math.ceil(avatar.size))
            fillMode: Image.PreserveAspectCrop
            asynchronous: true

            MediaImage {
                id: media
                photoUrl: avatar.photoUrl
            }
        }
    }

    Rectangle {
        visible: avatar.ring
        anchors.fill: parent
        radius: avatar.radius
        color: "transparent"
        border.width: 1.5
        border.color: ZTheme.zc.accent
    }
}
