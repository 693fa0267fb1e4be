import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// An agent's request for permission, shown as a card only while loading or once its server
// record matches the request the message carries; otherwise only the message's text.
Item {
    id: card
    objectName: "approvalCard"

    // The page's room, found up the parents like the controller.
    property string roomId: {
        for (var p = card.parent; p; p = p.parent)
            if (p.roomId !== undefined && p.controller !== undefined)
                return p.roomId
        return ""
    }
    property var seq
    property real maxWidth: 280
    // The page's root controller, found up the parents (the row's list sits in the page).
    property RootController controller: {
        for (var p = card.parent; p; p = p.parent)
            if (p.controller !== undefined && p.controller !== null && p.controller.navigator !== undefined)
                return p.controller
        return null
    }
    readonly property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    ApprovalCardController {
        id: approval
        root: card.controller
        roomId: card.roomId
        seq: card.seq || 0
    }

    implicitWidth: approval.showCard ? Math.min(card.maxWidth, body.implicitWidth + 32) : Math.min(card.maxWidth, fallback.implicitWidth)
    implicitHeight: approval.showCard ? body.implicitHeight + 24 : fallback.implicitHeight
    width: implicitWidth
    height: implicitHeight

    Label {
        id: fallback
        objectName: "approvalFallbackText"
        visible: !approval.showCard
        width: card.maxWidth
        padding: 12
        wrapMode: Text.Wrap
        text: approval.fallbackText
        font: ZTheme.bodyLarge
        color: ZTheme.zc.text
    }

    Rectangle {
        visible: approval.showCard
        anchors.fill: parent
        radius: 14
        color: ZTheme.zc.raised
        border.width: 1
        border.color: approval.pending ? ZTheme.zc.accent : ZTheme.zc.line
    }

    Column {
        id: body
        visible: approval.showCard
        x: 16
        y: 12
        width: card.width - 32
        spacing: 6

        Row {
            spacing: 6
            Label { text: "\u2713"; font.pixelSize: 14; color: ZTheme.zc.subtleText }
            Label {
                objectName: "approvalCardTitle"
                text: card.t("approvalCardTitle")
                font: ZTheme.labelMedium
                color: ZTheme.zc.subtleText
            }
        }
        Label {
            objectName: "approvalAction"
            width: parent.width
            wrapMode: Text.Wrap
            text: card.t(approval.actionKey)
            font: ZTheme.labelLarge
            color: ZTheme.zc.text
        }
        Label {
            objectName: "approvalScopeLine"
            visible: approval.hasRecord
            width: parent.width
            wrapMode: Text.Wrap
            text: card.t("approvalScope", [card.t("approvalUses", [approval.usedText, approval.maxUsesText]), approval.expiryText])
            font: ZTheme.labelMedium
            color: ZTheme.zc.subtleText
        }
        Item {
            visible: approval.footer === "buttons"
            width: parent.width
            height: visible ? 44 : 0
            Row {
                anchors.right: parent.right
                spacing: 8
                ZTextButton {
                    objectName: "approvalDeny"
                    text: card.t("approvalDeny")
                    textColor: ZTheme.zc.subtleText
                    enabled: !approval.busy
                    onClicked: approval.decline()
                }
                ZFilledButton {
                    objectName: "approvalApprove"
                    text: approval.busy ? "" : card.t("approvalApprove")
                    enabled: !approval.busy
                    implicitHeight: Math.max(44, implicitContentHeight)
                    onClicked: approval.approve()
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        visible: approval.busy
                        running: visible
                    }
                }
            }
        }
        Label {
            objectName: "approvalNeedsUpdate"
            visible: approval.footer === "needsUpdate"
            width: parent.width
            wrapMode: Text.Wrap
            text: card.t("approvalNeedsUpdate")
            font: ZTheme.labelMedium
            color: ZTheme.zc.subtleText
        }
        Row {
            visible: approval.footer === "status"
            spacing: 8
            Label {
                objectName: "approvalStatusLine"
                anchors.verticalCenter: parent.verticalCenter
                text: card.t(approval.statusKey)
                font: ZTheme.labelMedium
                color: approval.statusAccent ? ZTheme.zc.accent : ZTheme.zc.subtleText
            }
            ZTextButton {
                objectName: "approvalRevoke"
                visible: approval.showRevoke
                text: card.t("approvalRevoke")
                textColor: ZTheme.zc.danger
                font: ZTheme.labelMedium
                enabled: !approval.busy
                onClicked: approval.revoke()
            }
        }
    }
}
