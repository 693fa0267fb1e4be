import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// One item of the room's list: a pending or stored message as its model roles describe it; a
// day separator above the first of each day; system lines centred without a bubble.
Item {
    id: row
    objectName: "messageRow"

    required property int index
    required property string itemKey
    required property bool pending
    required property var seq
    required property bool isMine
    required property bool deleted
    required property string bubbleKind
    required property string bodyText
    required property bool hasQuote
    required property string quoteText
    required property var replyToSeq
    required property bool newDay
    required property string dayText
    required property bool continuation
    required property bool showMeta
    required property string clockText
    required property int unread
    required property bool showHeart
    required property int heartCount
    required property string senderName
    required property string avatarName
    required property string avatarUrl
    required property bool senderVerified
    required property string imageUrl
    required property real imageWidth
    required property real imageHeight
    required property string fileName
    required property var fileSize
    required property string stickerSet
    required property string stickerId
    required property string clientMsgId
    required property real radiusTopLeft
    required property real radiusTopRight
    required property real radiusBottomLeft
    required property real radiusBottomRight

    property QtObject catalog: null
    property real seqReveal: 0
    property real windowWidth: width
    property StackView stackView: null
    // False: the row's own presses (menus, quote, avatar) do nothing.
    property bool pressable: true
    signal heartLongPressed(var seq)
    signal quoteTapped(var seq)
    // The long-press menus: a stored message's by its sequence, a waiting one's by its id.
    signal messageLongPressed(var seq)
    signal pendingLongPressed(string clientMsgId)

    readonly property bool system: bubbleKind === "system"
    readonly property color bubbleColor: deleted ? ZTheme.zc.fill : isMine ? ZTheme.zc.mineBubble : ZTheme.zc.otherBubble
    readonly property color bubbleText: deleted ? ZTheme.zc.subtleText
                                                : isMine ? ZTheme.zc.mineBubbleText : ZTheme.zc.otherBubbleText
    readonly property bool outlined: !isMine && !deleted && ZTheme.zc.otherBubbleBorder.a > 0
    // Stickers that fail both assets fall back to the text bubble.
    property bool stickerFailed: false
    readonly property string shownKind: bubbleKind === "sticker" && stickerFailed ? "text" : bubbleKind

    implicitHeight: column.implicitHeight + (continuation ? 2 : 12)
    // A badge reaches above its row: each row lies over the older one above it.
    z: 1 + 1 / (index + 1)

    Column {
        id: column
        y: row.continuation ? 2 : 12
        width: parent.width

        // What few rows show is made only on the rows that show it: a list opens with fewer
        // objects per row.
        Loader {
            active: row.newDay
            visible: active
            width: parent.width
            sourceComponent: ZText {
                objectName: "daySeparator"
                bottomPadding: 8
                horizontalAlignment: Text.AlignHCenter
                text: row.dayText
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
            }
        }

        Loader {
            active: row.system
            visible: active
            width: parent.width
            sourceComponent: ZText {
                objectName: "systemLine"
                leftPadding: 24
                rightPadding: 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: row.bodyText
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
            }
        }

        // Only a waiting message builds its bubble: a stored row never lays its text out twice.
        Loader {
            active: row.pending
            visible: active
            width: parent.width
            sourceComponent: PendingBubble {
                itemKey: row.itemKey
                kind: row.bubbleKind
                bodyText: row.bodyText
                stickerSet: row.stickerSet
                stickerId: row.stickerId
                windowWidth: row.windowWidth
                pressable: row.pressable
                onLongPressed: row.pendingLongPressed(row.clientMsgId)
            }
        }

        Item {
            id: bubbleRow
            visible: !row.system && !row.pending
            width: parent.width
            height: visible ? Math.max(content.height, avatarBox.height) : 0

            // The menu opens from anywhere on the row, by a long press or (on the desktop) a
            // right-click. A press on the heart chip is the chip's own: its senders, not the
            // message's menu as well.
            function onChip(point) {
                if (!heartChip.item)
                    return false
                const at = heartChip.mapFromItem(bubbleRow, point)
                return heartChip.visible && heartChip.contains(at)
            }
            TapHandler {
                id: rowHold
                enabled: row.pressable
                onLongPressed: if (!bubbleRow.onChip(rowHold.point.position)) row.messageLongPressed(row.seq)
            }
            TapHandler {
                id: rowMenuClick
                enabled: row.pressable
                acceptedButtons: Qt.RightButton
                onTapped: (eventPoint) => {
                    if (!bubbleRow.onChip(eventPoint.position))
                        row.messageLongPressed(row.seq)
                }
            }

            Item {
                id: avatarBox
                visible: !row.isMine
                x: 12
                y: bubbleRow.height - height
                width: 34
                height: visible ? 34 : 0
                // Only a run's first row shows the sender's avatar.
                Loader {
                    active: !row.isMine && !row.continuation
                    sourceComponent: ZProfilePhotoWrap {
                        enabled: row.pressable
                        photoUrl: row.avatarUrl
                        title: row.senderName
                        stackView: row.stackView
                        ZAvatar {
                            objectName: "messageAvatar"
                            size: 34
                            name: row.avatarName
                            photoUrl: row.avatarUrl
                            ring: row.senderVerified
                        }
                    }
                }
            }

            Column {
                id: content
                x: row.isMine ? parent.width - width - 12 : avatarBox.x + 34 + 8
                spacing: 2

                Loader {
                    id: senderLabel
                    active: !row.isMine && !row.continuation
                    visible: active
                    sourceComponent: ZText {
                        objectName: "senderName"
                        text: row.senderName
                        font: ZTheme.bodySmall
                        color: ZTheme.zc.subtleText
                        leftPadding: 4
                    }
                }

                Row {
                    id: bubbleAndMeta
                    spacing: 6
                    layoutDirection: row.isMine ? Qt.RightToLeft : Qt.LeftToRight

                    Item {
                        id: bubbleHolder
                        width: bubble.width
                        height: bubble.height + (row.showHeart ? 11 : 0)

                        Item {
                            id: bubble
                            objectName: "messageBubble"
                            width: bubbleBody.width
                            height: bubbleBody.height
                            Item {
                                objectName: "bubble_" + row.itemKey
                                anchors.fill: parent
                            }

                            RoomBubbleShape {
                                anchors.fill: parent
                                visible: row.shownKind !== "sticker" && row.shownKind !== "image"
                                fillColor: row.bubbleColor
                                strokeColor: ZTheme.zc.otherBubbleBorder
                                outlined: row.outlined
                                topLeft: row.radiusTopLeft
                                topRight: row.radiusTopRight
                                bottomLeft: row.radiusBottomLeft
                                bottomRight: row.radiusBottomRight
                            }

                            Loader {
                                id: bubbleBody
                                sourceComponent: row.shownKind === "image" ? imageBubble
                                               : row.shownKind === "file" ? fileBubble
                                               : row.shownKind === "sticker" ? stickerBubble
                                               : row.shownKind === "approval" ? approvalBubble
                                               : textBubble
                            }
                        }

                        // The sequence badge, pulled in by a horizontal drag on the list. Over
                        // a run's first bubble it stands after the sender's name, not on it.
                        Loader {
                            active: row.seqReveal > 0 && !row.pending
                            visible: active
                            opacity: row.seqReveal
                            x: (senderLabel.item ? senderLabel.item.implicitWidth + 6 : 6) + (row.seqReveal - 1) * 4
                            y: -8
                            z: 2
                            sourceComponent: Rectangle {
                                objectName: "seqBadge"
                                width: badgeLabel.implicitWidth + 10
                                height: badgeLabel.implicitHeight + 2
                                radius: height / 2
                                color: ZTheme.zc.raised
                                border.width: 1
                                border.color: ZTheme.zc.line
                                ZText {
                                    id: badgeLabel
                                    anchors.centerIn: parent
                                    text: "#" + row.seq
                                    font: ZTheme.bodySmall
                                    color: ZTheme.zc.subtleText
                                }
                            }
                        }

                        Loader {
                            id: heartChip
                            active: row.showHeart
                            visible: active
                            y: bubble.height - 8
                            x: row.isMine ? bubble.width - width - 10 : 10
                            z: 1
                            sourceComponent: Rectangle {
                                objectName: "heartChip"
                                width: heartLabel.implicitWidth + 12
                                height: heartLabel.implicitHeight + 4
                                radius: height / 2
                                color: ZTheme.zc.raised
                                border.width: 1
                                border.color: ZTheme.zc.line
                                Row {
                                    id: heartLabel
                                    anchors.centerIn: parent
                                    spacing: 3
                                    // The heart from the colour emoji font by name: the text font
                                    // lacks it and the system's first fallback draws it in black.
                                    ZText {
                                        objectName: "heartGlyph"
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: "\u2764\uFE0F"
                                        font.family: "Noto Color Emoji"
                                        font.pixelSize: ZTheme.bodySmall.pixelSize
                                        color: ZTheme.zc.text
                                    }
                                    ZText {
                                        objectName: "heartCount"
                                        anchors.verticalCenter: parent.verticalCenter
                                        visible: row.heartCount > 1
                                        text: row.heartCount
                                        font: ZTheme.bodySmall
                                        color: ZTheme.zc.text
                                    }
                                }
                                TapHandler {
                                    enabled: row.pressable
                                    onLongPressed: row.heartLongPressed(row.seq)
                                }
                                TapHandler {
                                    enabled: row.pressable
                                    acceptedButtons: Qt.RightButton
                                    onTapped: row.heartLongPressed(row.seq)
                                }
                            }
                        }
                    }

                    Loader {
                        active: row.showMeta && !row.pending
                        visible: active
                        anchors.bottom: bubbleHolder.bottom
                        sourceComponent: Column {
                            id: meta
                            objectName: "metaColumn"
                            // Level with the bubble's bottom edge, above the heart chip's reach.
                            bottomPadding: row.showHeart ? 11 : 0
                            Loader {
                                active: row.unread > 0 && !row.deleted
                                visible: active
                                anchors.right: row.isMine ? parent.right : undefined
                                sourceComponent: ZText {
                                    objectName: "unreadCount"
                                    text: row.unread
                                    // A count that falls in place keeps its digits' width.
                                    font: ZTheme.tabular(ZTheme.labelSmall)
                                    color: ZTheme.zc.subtleText
                                }
                            }
                            ZText {
                                objectName: "clockText"
                                anchors.right: row.isMine ? parent.right : undefined
                                text: row.clockText
                                font: ZTheme.tabular(ZTheme.labelSmall)
                                color: ZTheme.zc.subtleText
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: textBubble
        Column {
            readonly property real maxWidth: 0.72 * row.windowWidth
            // A line this long fills the bubble whatever its glyphs, so its natural width (the
            // whole text laid out on one line: most of the cost of a very long message) is not
            // asked for.
            function hasLongLine(text) {
                if (text.length < 400)
                    return false
                const lines = text.split("\n")
                for (let i = 0; i < lines.length; ++i)
                    if (lines[i].length >= 400)
                        return true
                return false
            }
            readonly property bool fillsWidth: hasLongLine(row.bodyText) || (row.hasQuote && hasLongLine(row.quoteText))
            padding: 10
            spacing: 4
            // Without a quote, the width an empty one would ask for (its inset).
            readonly property real quoteWidth: quote.item ? quote.item.implicitWidth : 12
            width: fillsWidth ? maxWidth : Math.min(maxWidth, Math.max(quoteWidth, body.implicitWidth) + 20)
            Loader {
                id: quote
                active: row.hasQuote
                visible: active
                width: parent.width - 20
                sourceComponent: Rectangle {
                    implicitWidth: quoteLabel.implicitWidth + 12
                    height: quoteLabel.implicitHeight + 8
                    radius: 8
                    color: Qt.rgba(row.bubbleText.r, row.bubbleText.g, row.bubbleText.b, 0.09)
                    ZText {
                        id: quoteLabel
                        objectName: "quoteText"
                        x: 6
                        y: 4
                        width: parent.width - 12
                        text: row.quoteText
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        wrapMode: Text.Wrap
                        opacity: 0.75
                        font: ZTheme.bodySmall
                        color: row.bubbleText
                    }
                    TapHandler {
                        enabled: row.pressable
                        onTapped: row.quoteTapped(row.replyToSeq)
                    }
                }
            }
            ZText {
                id: body
                objectName: "bodyText"
                width: parent.fillsWidth ? parent.maxWidth - 20 : Math.min(implicitWidth, parent.maxWidth - 20)
                text: row.bodyText
                wrapMode: Text.Wrap
                font.family: ZTheme.bodyMedium.family
                font.pixelSize: ZTheme.bodyMedium.pixelSize
                font.italic: row.deleted
                color: row.bubbleText
            }
        }
    }
    Component {
        id: imageBubble
        ZRoomImage { objectName: "imageBubble"; url: row.imageUrl; imageWidth: row.imageWidth; imageHeight: row.imageHeight; width: row.imageWidth; height: row.imageHeight; radiusTopLeft: row.radiusTopLeft; radiusTopRight: row.radiusTopRight; radiusBottomLeft: row.radiusBottomLeft; radiusBottomRight: row.radiusBottomRight; catalog: row.catalog; opensViewer: true }
    }
    Component {
        id: fileBubble
        RoomFileTile { objectName: "fileBubble"; url: row.imageUrl; name: row.fileName; size: row.fileSize || 0; mine: row.isMine; maxWidth: 0.72 * row.windowWidth; width: implicitWidth; height: implicitHeight; radiusTopLeft: row.radiusTopLeft; radiusTopRight: row.radiusTopRight; radiusBottomLeft: row.radiusBottomLeft; radiusBottomRight: row.radiusBottomRight }
    }
    Component {
        id: stickerBubble
        AnimatedImage {
            objectName: "stickerBubble"
            width: 140
            height: 140
            fillMode: Image.PreserveAspectFit
            property bool still: false
            Accessible.name: row.catalog ? row.catalog.text("previewSticker", []) : ""
            source: (still ? "qrc:/assets/stickers/" : "qrc:/assets/stickers-anim/") + row.stickerSet + "/" + row.stickerId + ".webp"
            onStatusChanged: {
                if (status !== Image.Error)
                    return
                if (!still)
                    still = true
                else
                    row.stickerFailed = true
            }
        }
    }
    Component {
        id: approvalBubble
        ApprovalCard { objectName: "approvalBubble"; seq: row.seq; maxWidth: Math.min(280, 0.72 * row.windowWidth) }
    }
}
