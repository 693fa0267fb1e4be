import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// The home while a session exists: the rooms, then the joins still knocking; the ways to create
// and join rooms.
Page {
    id: screen
    objectName: "roomsScreen"
    property RootController controller: null
    readonly property QtObject catalog: controller ? controller.l10n.catalog : null

    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // A snack bar shows above the new-chat button, never over it.
    readonly property real snackBarClearance: newChat.visible ? newChat.height + 16 : 0

    RoomsController {
        id: rooms
        root: screen.controller
        page: screen
    }

    background: Rectangle { color: ZTheme.zc.background }

    header: ZAppBar {
        // The brand word, not a catalog text.
        title: "Zeltavo"
        ToolButton {
            objectName: "settingsButton"
            implicitWidth: 48
            implicitHeight: 48
            ToolTip.visible: hovered
            ToolTip.text: screen.t("settingsTitle")
            onClicked: rooms.openSettings()
            contentItem: RoomsIcon {
                id: gearIcon
                path: gearIcon.gear
                tint: ZTheme.zc.text
            }
            background: Rectangle {
                radius: width / 2
                color: ZTheme.zc.text
                opacity: parent.down ? 0.12 : parent.hovered ? 0.06 : 0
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
        // Made only while shown: it is rare, and its buttons would cost every start.
        Loader {
            active: rooms.rejoinNotice
            visible: active
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: visible ? 8 : 0
            Layout.bottomMargin: visible ? 8 : 0
            Layout.preferredHeight: item ? item.implicitHeight : 0
            sourceComponent: RoomsRejoinNotice {
                catalog: screen.catalog
                onDismiss: rooms.dismissRejoinNotice()
                onTurnOn: rooms.turnOnRecoveryKit()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                anchors.fill: parent
                // Made again each time the content switches back to it: it looks at the
                // clipboard once per showing (the controller does the reading).
                active: rooms.showEmptyState
                sourceComponent: RoomsEmptyState {
                    catalog: screen.catalog
                    inviteCode: rooms.shownInviteCode
                    onJoinWithCode: rooms.joinWithCode()
                    onCreateRoom: rooms.createRoom()
                    onJoinInvite: rooms.joinShownInvite()
                }
            }

            ListView {
                id: list
                objectName: "roomsList"
                anchors.fill: parent
                visible: rooms.ready && !rooms.showEmptyState
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: rooms.rooms
                reuseItems: true
                cacheBuffer: firstRows.cacheBuffer
                // The divider under the tile, without a positioner per row.
                delegate: Item {
                    width: list.width
                    height: tile.height + (divider.visible ? divider.height : 0)
                    required property int index
                    required property string roomId
                    required property string displayName
                    required property string preview
                    required property string timeText
                    required property string badge
                    required property string avatarUrl
                    RoomTile {
                        id: tile
                        objectName: "roomRow_" + parent.roomId
                        width: parent.width
                        name: parent.displayName
                        preview: parent.preview
                        timeText: parent.timeText
                        badge: parent.badge
                        avatarUrl: parent.avatarUrl
                        stackView: screen.StackView.view
                        onClicked: rooms.openRoom(parent.roomId)
                    }
                    ZDivider {
                        id: divider
                        x: 62
                        y: tile.height
                        width: parent.width - 62
                        visible: parent.index < list.count - 1 || rooms.knocking.count > 0
                    }
                }
                footer: Column {
                    width: list.width
                    Repeater {
                        id: knockingRows
                        model: rooms.knocking
                        delegate: Column {
                            width: list.width
                            required property int index
                            required property string requestId
                            required property string title
                            required property string noteKey
                            required property bool closed
                            required property bool canKnockAgain
                            KnockingTile {
                                objectName: "knockRow_" + parent.requestId
                                width: parent.width
                                title: parent.title
                                note: screen.t(parent.noteKey)
                                closed: parent.closed
                                onKnockAgain: rooms.knockTapped(parent.index)
                                onDismiss: rooms.knockLongPressed(parent.index)
                            }
                            ZDivider {
                                x: 62
                                width: parent.width - 62
                                visible: parent.index < knockingRows.count - 1
                            }
                        }
                    }
                    Item { width: 1; height: newChat.visible ? 88 : 0 }
                }
            }
        }
    }

    ZFirstRows {
        id: firstRows
        list: list
    }

    ZFilledButton {
        id: newChat
        objectName: "newChatButton"
        visible: rooms.hasRooms
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: 56
        leftPadding: 16
        rightPadding: 20
        text: screen.t("newChatButton")
        contentItem: Row {
            spacing: 8
            RoomsIcon {
                id: plusIcon
                anchors.verticalCenter: parent.verticalCenter
                path: plusIcon.plus
                tint: newChat.textColor
            }
            ZText {
                anchors.verticalCenter: parent.verticalCenter
                text: newChat.text
                font: ZTheme.asWritten(newChat.font)
                color: newChat.textColor
            }
        }
        onClicked: rooms.showAddSheet()
    }
}
