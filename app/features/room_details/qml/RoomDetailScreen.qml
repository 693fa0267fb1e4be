import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// Everything about one room but its messages: header, mode, invite links, members with the
// joins at the door, mute, and the way out.
Page {
    id: page
    objectName: "roomDetailScreen"
    property RootController controller: null
    property string roomId
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The screen's state; screenshots and benchmarks give one made on fixed data.
    property RoomDetailController screen: RoomDetailController {
        root: page.controller
        page: page
        roomId: page.roomId
    }
    readonly property var can: screen.can
    // The rows under the active link: code, QR, a new link, closing it; `action` names the
    // controller's method (a model's entries carry no functions).
    readonly property var activeLinkRows: [
        { name: "inviteCodeRow", title: "inviteCodeRow", icon: "key", action: "copyInviteMessage" },
        { name: "inviteQrRow", title: "qrInviteTitle", subtitle: "qrInviteSubtitle", icon: "qr",
          action: "showInviteQr" },
        { name: "newLinkRow", title: "newLinkTitle", subtitle: "newLinkSubtitle", icon: "refresh",
          action: "newLink" },
        { name: "closeLinkRow", title: "closeLinkTitle", icon: "close", danger: true,
          action: "closeLink" }
    ]

    background: Rectangle { color: ZTheme.zc.background }
    header: ZAppBar {
        title: page.screen.hasRoom ? page.t("roomInfoTooltip") : ""
        backVisible: page.StackView.view !== null && page.StackView.index > 0
        onBack: page.StackView.view.pop()
    }

    ListView {
        id: list
        objectName: "roomDetailList"
        anchors.fill: parent
        visible: page.screen.hasRoom
        model: page.screen.members
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        reuseItems: true
        cacheBuffer: firstRows.cacheBuffer
        bottomMargin: 24
        header: detailTop
        footer: detailBottom

        delegate: DetailMemberCell {
            x: 16
            width: list.width - 32
            first: index === 0
            last: index === list.count - 1
            ownAvatarActive: !page.screen.ended
            photosOpen: page.StackView.view !== null
            // The list makes its last row once that row is near the view: so is the part below.
            onLastChanged: if (last) page.bottomWanted = true
            Component.onCompleted: if (last) page.bottomWanted = true
            onTapped: page.screen.memberTapped(index)
            onLongPressed: page.screen.memberLongPressed(index)
            onOwnAvatarTapped: page.screen.ownAvatarTapped()
            onPhotoTapped: (title, photoUrl) => page.StackView.view.push(photoViewer,
                                                                         { "title": title, "photoUrl": photoUrl })
        }
    }

    ZFirstRows {
        id: firstRows
        list: list
    }

    Component {
        id: photoViewer
        ZProfilePhotoViewer {}
    }

    Component {
        id: detailTop
        Column {
            width: list.width
            topPadding: 8
            bottomPadding: 0
            spacing: 0

            // The list keeps its offset when the header grows; at the top, it stays at the top.
            property real shownHeight: 0
            onHeightChanged: {
                // Not while the list is still making it: that would make it again.
                if (list.headerItem === this && list.contentY <= -shownHeight + 1)
                    list.positionViewAtBeginning()
                shownHeight = height
            }

            // Header: avatar (with the camera badge for owners), names and the edit button.
            Item {
                x: 16
                width: parent.width - 32
                height: 72
                ZAvatar {
                    id: roomAvatar
                    objectName: "detailAvatar"
                    anchors.verticalCenter: parent.verticalCenter
                    size: 56
                    name: page.screen.title
                    photoUrl: page.screen.avatarUrl
                    TapHandler {
                        enabled: page.can.photoBadge === true
                        onTapped: page.screen.editRoomPhoto()
                    }
                    Rectangle {
                        objectName: "cameraBadge"
                        visible: page.can.photoBadge === true
                        width: 22
                        height: 22
                        radius: 11
                        x: parent.width - 16
                        y: parent.height - 16
                        color: ZTheme.zc.accent
                        border.width: 2
                        border.color: ZTheme.zc.background
                        DetailIcon {
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            icon: "camera"
                            tint: ZTheme.zc.onAccent
                        }
                    }
                }
                Column {
                    anchors.left: roomAvatar.right
                    anchors.leftMargin: 14
                    anchors.right: editButton.left
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    ZText {
                        objectName: "detailTitle"
                        width: parent.width
                        text: page.screen.title
                        font: ZTheme.titleMedium
                        color: ZTheme.zc.text
                        elide: Text.ElideRight
                    }
                    ZText {
                        objectName: "detailOriginalName"
                        width: parent.width
                        visible: text.length > 0
                        text: page.screen.originalLine
                        font: ZTheme.bodySmall
                        color: ZTheme.zc.subtleText
                        elide: Text.ElideRight
                    }
                    ZText {
                        objectName: "detailMemberCount"
                        width: parent.width
                        text: page.screen.memberCountText
                        font: ZTheme.bodySmall
                        color: ZTheme.zc.subtleText
                    }
                }
                ToolButton {
                    id: editButton
                    objectName: "detailEditButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 44
                    implicitHeight: 44
                    ToolTip.visible: hovered
                    ToolTip.text: page.t(page.can.renames === true ? "renameRoomTitle" : "roomAliasTitle")
                    onClicked: page.screen.editHeader()
                    contentItem: DetailIcon { icon: "edit"; tint: ZTheme.zc.subtleText; width: 20; height: 20 }
                    background: Rectangle {
                        radius: width / 2
                        color: ZTheme.zc.text
                        opacity: parent.down ? 0.12 : parent.hovered ? 0.06 : 0
                    }
                }
            }

            // The mode: secret or open.
            // The text wraps within the page: every sentence of it is read.
            Row {
                id: modeLine
                objectName: "detailModeLine"
                x: 16
                width: parent.width - 32
                spacing: 8
                topPadding: 4
                bottomPadding: 16
                DetailIcon {
                    id: modeIcon
                    width: 18
                    height: 18
                    icon: page.screen.secret ? "lock" : "lockOpen"
                    tint: ZTheme.zc.subtleText
                }
                ZText {
                    objectName: "detailModeText"
                    width: modeLine.width - modeIcon.width - modeLine.spacing
                    text: page.t(page.screen.secret ? "roomModeSealedLabel" : "roomModeAiLabel")
                    font: ZTheme.bodyMedium
                    color: ZTheme.zc.subtleText
                    wrapMode: Text.Wrap
                }
            }

            // The parts below are made only while shown: most pages show few of them.
            Loader {
                active: page.can.sealedBanner === true
                // An emptied loader keeps its last size: the column skips it instead.
                visible: active
                x: 16
                width: parent.width - 32
                sourceComponent: ZGroup {
                    objectName: "sealedBanner"
                    ZText {
                        padding: 16
                        text: page.t("sealedRoomBanner")
                        font: ZTheme.bodyMedium
                        color: ZTheme.zc.text
                        wrapMode: Text.Wrap
                    }
                }
            }
            Item { width: 1; height: page.can.sealedBanner === true ? 20 : 0 }

            // Invite links.
            Column {
                visible: page.can.inviteSection === true
                x: 16
                width: parent.width - 32
                bottomPadding: 20
                ZSectionHeader { width: parent.width; text: page.t("inviteSection") }
                ZGroup {
                    Column {
                        padding: 16
                        spacing: 12
                        ZText {
                            objectName: "inviteStatus"
                            width: parent.width - 32
                            text: page.screen.inviteText
                            font: ZTheme.bodyMedium
                            color: ZTheme.zc.subtleText
                            wrapMode: Text.Wrap
                        }
                        ZFilledButton {
                            objectName: "inviteShareButton"
                            width: parent.width - 32
                            text: page.t(page.screen.hasActiveInvite ? "shareInviteLink" : "createInviteLink")
                            onClicked: page.screen.shareTapped()
                        }
                    }
                    // The active link's rows, made while there is one.
                    Repeater {
                        visible: false // its rows count in the group, not itself
                        model: page.screen.hasActiveInvite ? page.activeLinkRows : []
                        ZRow {
                            id: linkRow
                            required property var modelData
                            objectName: modelData.name
                            title: page.t(modelData.title)
                            subtitle: modelData.subtitle ? page.t(modelData.subtitle) : ""
                            value: modelData.name === "inviteCodeRow" ? page.screen.activeCode : ""
                            danger: modelData.danger === true
                            leading: Component {
                                DetailIcon {
                                    icon: linkRow.modelData.icon
                                    tint: linkRow.danger ? ZTheme.zc.danger : ZTheme.zc.subtleText
                                }
                            }
                            tapAction: function() { page.screen[linkRow.modelData.action]() }
                        }
                    }
                }
                // The user's links still open besides the active one: a close that failed when a
                // new link replaced them is done again here. Normally there are none.
                Loader {
                    active: page.screen.olderLinks.length > 0
                    // An emptied loader keeps its last size: the column skips it instead.
                    visible: active
                    width: parent.width
                    sourceComponent: Column {
                        objectName: "olderLinks"
                        topPadding: 20
                        ZSectionHeader { width: parent.width; text: page.t("olderLinksSection") }
                        ZGroup {
                            Repeater {
                                visible: false // its rows count in the group, not itself
                                model: page.screen.olderLinks
                                ZRow {
                                    required property var modelData
                                    objectName: "olderLink_" + modelData.id
                                    title: page.t("closeLinkTitle")
                                    subtitle: modelData.subtitle
                                    danger: true
                                    leading: Component { DetailIcon { icon: "link"; tint: ZTheme.zc.danger } }
                                    tapAction: function() { page.screen.closeOlderLink(modelData.id) }
                                }
                            }
                        }
                    }
                }
            }

            // Links other members made (owners only).
            Loader {
                active: page.screen.otherLinks.length > 0
                // An emptied loader keeps its last size: the column skips it instead.
                visible: active
                x: 16
                width: parent.width - 32
                sourceComponent: Column {
                    bottomPadding: 20
                    ZSectionHeader { width: parent.width; text: page.t("memberLinksSection") }
                    ZGroup {
                        Repeater {
                            visible: false // its rows count in the group, not itself
                            model: page.screen.otherLinks
                            ZRow {
                                required property var modelData
                                objectName: "otherLink_" + modelData.id
                                title: modelData.title
                                subtitle: modelData.subtitle
                                danger: true
                                leading: Component { DetailIcon { icon: "link"; tint: ZTheme.zc.danger } }
                                tapAction: function() { page.screen.closeOtherLink(modelData.id) }
                            }
                        }
                    }
                }
            }

            ZSectionHeader {
                x: 16
                width: parent.width - 32
                text: page.screen.membersCaption
            }
        }
    }

    // Whether the part below the members has been near the view; with many members it is far
    // below the first frame, so it is made only when the list comes near its end.
    property bool bottomWanted: false

    Component {
        id: detailBottom
        Loader {
            x: 16
            width: list.width - 32
            active: page.bottomWanted || list.count === 0
            sourceComponent: detailBottomContent
        }
    }

    Component {
        id: detailBottomContent
        Column {
            topPadding: 20
            spacing: 0

            Column {
                visible: page.can.muteSwitch === true
                width: parent.width
                bottomPadding: 20
                ZSectionHeader { width: parent.width; text: page.t("notificationSection") }
                ZGroup {
                    Item {
                        implicitHeight: muteText.implicitHeight + 28
                        Column {
                            id: muteText
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 32 - muteSwitch.width - 8
                            spacing: 2
                            ZText {
                                width: parent.width
                                text: page.t("muteRoomTitle")
                                font: ZTheme.bodyLarge
                                color: ZTheme.zc.text
                                wrapMode: Text.Wrap
                            }
                            ZText {
                                width: parent.width
                                text: page.t("muteRoomSubtitle")
                                font: ZTheme.labelMedium
                                color: ZTheme.zc.subtleText
                                wrapMode: Text.Wrap
                            }
                        }
                        ZSwitch {
                            id: muteSwitch
                            objectName: "muteSwitch"
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            checked: page.screen.muted
                            // A toggle drops the binding: the switch follows the row again.
                            onToggled: {
                                page.screen.setMuted(checked)
                                checked = Qt.binding(function() { return page.screen.muted })
                            }
                        }
                    }
                }
            }

            ZSectionHeader { width: parent.width; danger: true; text: page.t("dangerZone") }
            ZGroup {
                ZRow {
                    objectName: "dangerRow"
                    danger: true
                    title: page.t(page.can.deletes === true ? "deleteSealedRoomTitle" : "leaveRoomTitle")
                    tapAction: function() { page.screen.dangerTapped() }
                }
            }
            ZText {
                visible: page.can.leaveNote === true
                width: parent.width
                topPadding: 8
                leftPadding: 4
                text: page.t("leaveRoomNote")
                font: ZTheme.labelMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
        }
    }
}
