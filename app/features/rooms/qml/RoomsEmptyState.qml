import QtQuick
import QtQuick.Controls
import Zeltavo

// No rooms and no knocking joins: the title, and either the two ways in or a found invite.
Item {
    id: empty
    objectName: "roomsEmptyState"
    property QtObject catalog: null
    // The code shown for a found invite; empty: none found.
    property string inviteCode
    signal joinWithCode()
    signal createRoom()
    signal joinInvite()

    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12

        ZText {
            objectName: "emptyTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: empty.t("emptyHomeTitle")
            font: ZTheme.titleLarge
            color: ZTheme.zc.text
        }
        ZText {
            objectName: "emptyBody"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: empty.t("emptyHomeBody")
            font: ZTheme.bodyMedium
            color: ZTheme.zc.subtleText
        }
        Item { width: 1; height: 12 }
        ZFilledButton {
            objectName: "emptyJoinButton"
            visible: empty.inviteCode.length === 0
            width: parent.width
            text: empty.t("joinWithCodeTitle")
            onClicked: empty.joinWithCode()
        }
        Rectangle {
            objectName: "foundInviteCard"
            visible: empty.inviteCode.length > 0
            width: parent.width
            height: card.implicitHeight + 32
            radius: 14
            color: ZTheme.zc.raised
            border.width: 1
            border.color: ZTheme.zc.line
            Column {
                id: card
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 8
                ZText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: empty.t("foundInviteCode")
                    font: ZTheme.labelLarge
                    color: ZTheme.zc.text
                }
                ZText {
                    objectName: "foundInviteCodeLine"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: empty.t("codeLabel", [empty.inviteCode])
                    font: ZTheme.bodyMedium
                    color: ZTheme.zc.subtleText
                }
                ZFilledButton {
                    objectName: "joinFoundInviteButton"
                    width: parent.width
                    text: empty.t("joinWithThisCode")
                    onClicked: empty.joinInvite()
                }
            }
        }
        ZOutlinedButton {
            objectName: "emptyCreateButton"
            width: parent.width
            text: empty.t("createRoomTitle")
            onClicked: empty.createRoom()
        }
    }
}
