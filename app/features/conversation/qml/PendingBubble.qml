import QtQuick
import QtQuick.Controls
import Zeltavo

// A message still waiting in the outbox: a clock, then the content faded; right-aligned.
Item {
    id: pending
    objectName: "pendingBubble"
    property string itemKey
    property string kind
    property string bodyText
    property string stickerSet
    property string stickerId
    property real windowWidth: width
    property bool pressable: true
    signal longPressed()

    implicitHeight: content.height

    Row {
        id: content
        anchors.right: parent.right
        anchors.rightMargin: 12
        spacing: 6
        layoutDirection: Qt.LeftToRight

        ComposerIcon {
            objectName: "pendingClock"
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 4
            width: 14
            height: 14
            icon: "clock"
            tint: ZTheme.zc.subtleText
        }

        Loader {
            objectName: "pending_" + pending.itemKey
            sourceComponent: pending.kind === "sticker" ? stillSticker : textBubble
        }
    }

    TapHandler {
        enabled: pending.pressable
        onLongPressed: pending.longPressed()
    }
    // On the desktop a right-click opens the same menu.
    TapHandler {
        enabled: pending.pressable
        acceptedButtons: Qt.RightButton
        onTapped: pending.longPressed()
    }

    Component {
        id: stillSticker
        // The still picture only, never the animated one, and no fallback.
        Image {
            objectName: "pendingSticker"
            width: 140
            height: 140
            opacity: 0.55
            fillMode: Image.PreserveAspectFit
            source: "qrc:/assets/stickers/" + pending.stickerSet + "/" + pending.stickerId + ".webp"
        }
    }
    Component {
        id: textBubble
        Item {
            readonly property real maxWidth: 0.72 * pending.windowWidth
            width: Math.min(maxWidth, body.implicitWidth + 20)
            height: body.implicitHeight + 20
            RoomBubbleShape {
                anchors.fill: parent
                opacity: 0.55
                fillColor: ZTheme.zc.mineBubble
                strokeColor: "transparent"
                outlined: false
                topLeft: 18
                topRight: 18
                bottomLeft: 18
                bottomRight: 5
            }
            ZText {
                id: body
                objectName: "pendingText"
                x: 10
                y: 10
                width: Math.min(implicitWidth, parent.maxWidth - 20)
                text: pending.bodyText
                wrapMode: Text.Wrap
                font: ZTheme.bodyMedium
                color: ZTheme.zc.mineBubbleText
            }
        }
    }
}
