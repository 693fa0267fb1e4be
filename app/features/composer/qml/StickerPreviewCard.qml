import QtQuick
import QtQuick.Controls
import Zeltavo

// The previewed sticker over the list, animated; a tap on it sends it, the cross drops it.
Rectangle {
    id: card
    objectName: "stickerPreviewCard"
    property ComposerController composer: null
    property QtObject catalog: null

    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    width: 112 + 32
    height: 112 + 24
    radius: ZTheme.cardRadius
    color: Qt.rgba(ZTheme.zc.raised.r, ZTheme.zc.raised.g, ZTheme.zc.raised.b, 0.88)
    border.width: 1
    border.color: ZTheme.zc.line

    AnimatedImage {
        id: picture
        objectName: "stickerPreviewImage"
        property bool still: false
        anchors.centerIn: parent
        width: 112
        height: 112
        fillMode: Image.PreserveAspectFit
        source: card.composer && card.composer.hasSticker
                ? (still ? "qrc:/assets/stickers/" : "qrc:/assets/stickers-anim/") + card.composer.stickerSet + "/"
                  + card.composer.stickerId + ".webp"
                : ""
        onSourceChanged: if (source == "") still = false
        onStatusChanged: if (status === Image.Error && !still) still = true
        Accessible.name: card.t("sendStickerLabel", [card.composer ? card.composer.stickerLabel : ""])
        Accessible.role: Accessible.Button
        TapHandler {
            objectName: "stickerPreviewSend"
            onTapped: card.composer.sendStickerNow()
        }
    }

    ComposerIconButton {
        objectName: "stickerPreviewClose"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 2
        implicitWidth: 28
        implicitHeight: 28
        iconSize: 16
        glyph: "close"
        tip: card.t("cancelStickerTooltip")
        onClicked: card.composer.clearSticker()
    }
}
