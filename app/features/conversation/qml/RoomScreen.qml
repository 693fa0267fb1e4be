import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// One room's conversation: title, banners, the list from the bottom up and the composer (or
// the sealed bar once the membership has ended).
Page {
    id: screen
    objectName: "roomScreen"
    property RootController controller: null
    property string roomId
    readonly property QtObject catalog: controller ? controller.l10n.catalog : null
    // The list, for the scroll overlay laid over it.
    readonly property alias listView: list

    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    RoomScreenController {
        id: room
        root: screen.controller
        page: screen
        roomId: screen.roomId
    }
    ComposerController {
        id: composerState
        root: screen.controller
        roomId: screen.roomId
        // The draft lives with the screen's controller, which keeps it for the room.
        text: room.composerText
        onTextChanged: room.composerText = text
        onScrollToLatestRequested: overlay.scrollToLatest()
    }
    PinnedBannerController {
        id: pinned
        root: screen.controller
        roomId: screen.roomId
    }
    StickerPanelController {
        id: stickerSets
        root: screen.controller
    }
    MessageMenuController {
        id: menus
        root: screen.controller
        roomId: screen.roomId
        screen: room
        onReplyRequested: (seq, previewText) => {
            composerState.setReplyTo(seq, previewText)
            // The answer is typed next.
            composerBar.field.forceActiveFocus()
        }
    }

    background: Rectangle { color: ZTheme.zc.background }

    header: ZAppBar {
        backVisible: true
        onBack: screen.StackView.view ? screen.StackView.view.pop() : undefined
        title: ""
        ToolButton {
            objectName: "roomInfoButton"
            implicitWidth: 48
            implicitHeight: 48
            enabled: room.hasRoom
            ToolTip.visible: hovered
            ToolTip.text: screen.t("roomInfoTooltip")
            onClicked: room.openDetail()
            contentItem: ZText {
                text: "\u22EE"
                color: ZTheme.zc.text
                font: ZTheme.titleMedium
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: width / 2
                color: ZTheme.zc.text
                opacity: parent.down ? 0.12 : parent.hovered ? 0.06 : 0
            }
        }
    }

    // The title and member count over the bar's own (empty) title; a tap opens the details.
    MouseArea {
        objectName: "roomTitleArea"
        parent: screen.header
        x: 56
        width: parent.width - 56 - 64
        height: parent.height
        onClicked: room.openDetail()
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            ZText {
                objectName: "roomTitle"
                width: parent.width
                text: room.title
                font: ZTheme.titleMedium
                color: ZTheme.zc.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            ZText {
                objectName: "roomMemberCount"
                width: parent.width
                text: room.memberCountText
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                elide: Text.ElideRight
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ConnectionBanner {
            controller: screen.controller
            Layout.fillWidth: true
        }
        // Made only while it shows: most rooms open without it.
        Loader {
            active: room.unverifiedKey !== ""
            visible: active
            Layout.fillWidth: true
            sourceComponent: RoomUnverifiedBanner {
                textKey: room.unverifiedKey
                danger: room.unverifiedDanger
                catalog: screen.catalog
            }
        }
        PinnedBanner {
            text: pinned.text
            expanded: pinned.expanded
            onToggled: pinned.toggle()
            onLongPressed: pinned.longPressed()
            Layout.fillWidth: true
            Layout.preferredHeight: height
        }

        Item {
            id: mainArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            onHeightChanged: room.setViewSize(screen.Window.width, height)
            Connections {
                target: screen.Window.window
                function onWidthChanged() { room.setViewSize(screen.Window.width, mainArea.height) }
            }
            Component.onCompleted: room.setViewSize(screen.Window.width, height)

            // What the page shows only at times is made when it shows, not with the page.
            Loader {
                anchors.fill: parent
                active: room.showEmpty
                visible: active
                sourceComponent: RoomEmptyState {
                    catalog: screen.catalog
                    onInvite: room.openInvite()
                }
            }

            ListView {
                id: list
                objectName: "roomMessageList"
                anchors.fill: parent
                visible: !room.showEmpty
                model: room.messages
                verticalLayoutDirection: ListView.BottomToTop
                boundsBehavior: Flickable.StopAtBounds
                cacheBuffer: firstRows.cacheBuffer
                clip: true
                topMargin: 8
                bottomMargin: 8
                onMovementStarted: if (dragging) composerBar.field.focus = false
                delegate: RoomMessageRow {
                    width: list.width
                    catalog: screen.catalog
                    seqReveal: room.seqReveal
                    windowWidth: screen.Window.width
                    onHeartLongPressed: (seq) => room.showReactionSenders(seq)
                    onQuoteTapped: (seq) => overlay.jumpToSeq(seq)
                    onMessageLongPressed: (seq) => menus.showMessageMenu(seq)
                    onPendingLongPressed: (clientMsgId) => menus.showPendingMenu(clientMsgId)
                    stackView: screen.StackView.view
                    // While a sticker is previewed, a press on a row only drops the preview.
                    pressable: !dismissLayer.visible
                }
            }

            // Horizontal drags pull the badges in.
            DragHandler {
                target: null
                xAxis.enabled: true
                yAxis.enabled: false
                property real lastX: 0
                onActiveChanged: {
                    if (active) {
                        lastX = centroid.position.x
                        composerBar.field.focus = false
                    } else {
                        badgesBack.from = room.seqReveal
                        badgesBack.duration = 220 * room.seqReveal
                        badgesBack.restart()
                    }
                }
                onCentroidChanged: {
                    if (!active)
                        return
                    room.dragBadges(centroid.position.x - lastX)
                    lastX = centroid.position.x
                }
            }
            NumberAnimation {
                id: badgesBack
                target: room
                property: "seqReveal"
                to: 0
                easing.type: Easing.OutCubic
            }

            RoomScrollOverlay {
                id: overlay
                objectName: "roomScrollOverlay"
                anchors.fill: parent
                visible: !room.showEmpty
                list: list
                catalog: screen.catalog
            }

            // A press anywhere in the list area, rows or none, takes the focus from the composer;
            // the press itself goes on to the list and its rows.
            MouseArea {
                objectName: "roomFocusLayer"
                anchors.fill: parent
                visible: !room.showEmpty
                acceptedButtons: Qt.AllButtons
                onPressed: (mouse) => {
                    composerBar.field.focus = false
                    mouse.accepted = false
                }
            }

            // While a sticker is previewed, a press anywhere outside its card only drops the
            // preview: the list, its rows and the buttons over it never see it.
            MouseArea {
                id: dismissLayer
                objectName: "stickerDismissLayer"
                anchors.fill: parent
                // Kept until the press that dropped the preview ends: it opens nothing either.
                visible: previewCard.visible || pressed
                acceptedButtons: Qt.AllButtons
                onPressed: (mouse) => {
                    if (!previewCard.contains(mapToItem(previewCard, mouse.x, mouse.y)))
                        composerState.clearSticker()
                }
            }

            Loader {
                id: previewCard
                // A sealed room takes no stickers.
                active: composerState.hasSticker && !room.ended
                visible: active
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 12
                sourceComponent: StickerPreviewCard {
                    composer: composerState
                    catalog: screen.catalog
                }
            }
        }

        Loader {
            active: room.ended
            visible: active
            Layout.fillWidth: true
            sourceComponent: RoomSealedBar {
                catalog: screen.catalog
            }
        }

        ComposerBar {
            id: composerBar
            visible: !room.ended
            Layout.fillWidth: true
            composer: composerState
            catalog: screen.catalog
            stickers: stickerSets
        }
    }

    // A room that ends keeps no sticker waiting to be sent.
    Connections {
        target: room
        function onRoomChanged() {
            if (room.ended)
                composerState.clearSticker()
        }
    }

    // After each frame while the page shows: the read marker catches up.
    Connections {
        target: screen.Window.window
        function onFrameSwapped() {
            if (!screen.visible)
                return
            room.markReadIfShown()
        }
    }

    ZFirstRows {
        id: firstRows
        list: list
    }
}
