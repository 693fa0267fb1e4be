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
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The card's record and decisions; screenshots hand one in on fixed data.
    property ApprovalCardController approval: ownApproval

    ApprovalCardController {
        id: ownApproval
        root: card.controller
        roomId: card.approval === ownApproval ? card.roomId : ""
        seq: card.approval === ownApproval ? (card.seq || 0) : 0
    }

    // From the lines' own widths: the column's width follows the card's.
    readonly property real naturalWidth: Math.max(titleRow.implicitWidth, actionLine.implicitWidth, scopeLine.implicitWidth,
                                                  card.approval.footer === "buttons" ? buttonRow.implicitWidth : 0,
                                                  card.approval.footer === "needsUpdate" ? needsUpdateLine.implicitWidth : 0,
                                                  card.approval.footer === "status" ? statusRow.implicitWidth : 0)
    implicitWidth: card.approval.showCard ? Math.min(card.maxWidth, naturalWidth + 32) : Math.min(card.maxWidth, fallback.implicitWidth)
    implicitHeight: card.approval.showCard ? body.implicitHeight + 24 : fallback.implicitHeight
    width: implicitWidth
    height: implicitHeight

    ZText {
        id: fallback
        objectName: "approvalFallbackText"
        visible: !card.approval.showCard
        width: card.maxWidth
        padding: 12
        wrapMode: Text.Wrap
        text: card.approval.fallbackText
        font: ZTheme.bodyLarge
        color: ZTheme.zc.text
    }

    Rectangle {
        visible: card.approval.showCard
        anchors.fill: parent
        radius: 14
        color: ZTheme.zc.raised
        border.width: 1
        border.color: card.approval.pending ? ZTheme.zc.accent : ZTheme.zc.line
    }

    Column {
        id: body
        visible: card.approval.showCard
        x: 16
        y: 12
        width: card.width - 32
        spacing: 6

        Row {
            id: titleRow
            spacing: 6
            ComposerIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                icon: "verifiedUser"
                tint: ZTheme.zc.subtleText
            }
            ZText {
                objectName: "approvalCardTitle"
                text: card.t("approvalCardTitle")
                font: ZTheme.labelMedium
                color: ZTheme.zc.subtleText
            }
        }
        ZText {
            id: actionLine
            objectName: "approvalAction"
            width: parent.width
            wrapMode: Text.Wrap
            text: card.t(card.approval.actionKey)
            font: ZTheme.labelLarge
            color: ZTheme.zc.text
        }
        ZText {
            id: scopeLine
            objectName: "approvalScopeLine"
            visible: card.approval.hasRecord
            width: parent.width
            wrapMode: Text.Wrap
            text: card.t("approvalScope", [card.t("approvalUses", [card.approval.usedText, card.approval.maxUsesText]), card.approval.expiryText])
            font: ZTheme.labelMedium
            color: ZTheme.zc.subtleText
        }
        Item {
            visible: card.approval.footer === "buttons"
            width: parent.width
            height: visible ? 44 : 0
            Row {
                id: buttonRow
                anchors.right: parent.right
                spacing: 8
                ZTextButton {
                    objectName: "approvalDeny"
                    text: card.t("approvalDeny")
                    textColor: ZTheme.zc.subtleText
                    enabled: !card.approval.busy
                    onClicked: card.approval.decline()
                }
                ZFilledButton {
                    id: approveButton
                    objectName: "approvalApprove"
                    text: card.approval.busy ? "" : card.t("approvalApprove")
                    enabled: !card.approval.busy
                    implicitHeight: Math.max(44, implicitContentHeight)
                    onClicked: card.approval.approve()
                    ZSpinner {
                        objectName: "approvalSpinner"
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        visible: card.approval.busy
                        tint: approveButton.textColor
                    }
                }
            }
        }
        ZText {
            id: needsUpdateLine
            objectName: "approvalNeedsUpdate"
            visible: card.approval.footer === "needsUpdate"
            width: parent.width
            wrapMode: Text.Wrap
            text: card.t("approvalNeedsUpdate")
            font: ZTheme.labelMedium
            color: ZTheme.zc.subtleText
        }
        Row {
            id: statusRow
            visible: card.approval.footer === "status"
            spacing: 8
            ZText {
                objectName: "approvalStatusLine"
                anchors.verticalCenter: parent.verticalCenter
                text: card.t(card.approval.statusKey)
                font: ZTheme.labelMedium
                color: card.approval.statusAccent ? ZTheme.zc.accent : ZTheme.zc.subtleText
            }
            ZTextButton {
                objectName: "approvalRevoke"
                visible: card.approval.showRevoke
                text: card.t("approvalRevoke")
                textColor: ZTheme.zc.danger
                font: ZTheme.labelMedium
                enabled: !card.approval.busy
                onClicked: card.approval.revoke()
            }
        }
    }
}
