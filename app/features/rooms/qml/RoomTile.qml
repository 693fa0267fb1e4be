import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// One room row: avatar, name and preview, the time and the unread badge at the trailing edge.
ItemDelegate {
    id: tile
    property string name
    property string preview
    property string timeText
    property string badge // empty: none
    property string avatarUrl
    property Item stackView: null

    width: ListView.view ? ListView.view.width : implicitWidth
    leftPadding: 16
    rightPadding: 16
    topPadding: 12
    bottomPadding: 12
    background: Rectangle {
        color: ZTheme.zc.text
        opacity: tile.down ? 0.10 : tile.hovered ? 0.04 : 0
    }
    contentItem: RowLayout {
        spacing: 14
        ZProfilePhotoWrap {
            objectName: "roomAvatarWrap"
            photoUrl: tile.avatarUrl
            title: tile.name
            stackView: tile.stackView
            Layout.alignment: Qt.AlignVCenter
            ZAvatar {
                name: tile.name
                size: 48
                photoUrl: tile.avatarUrl
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            ZText {
                objectName: "roomName"
                text: tile.name
                font: ZTheme.labelLarge
                color: ZTheme.zc.text
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            ZText {
                objectName: "roomPreview"
                text: tile.preview
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }
        ColumnLayout {
            spacing: 4
            Layout.alignment: Qt.AlignVCenter
            ZText {
                objectName: "roomTime"
                text: tile.timeText
                font: ZTheme.labelSmall
                color: ZTheme.zc.subtleText
                Layout.alignment: Qt.AlignRight
            }
            // The badge's space stays when there is none, so rows line up.
            Item {
                implicitWidth: Math.max(20, badgeText.implicitWidth + 12)
                implicitHeight: 20
                Layout.alignment: Qt.AlignRight
                Rectangle {
                    objectName: "roomBadge"
                    anchors.fill: parent
                    visible: tile.badge.length > 0
                    radius: 10
                    color: ZTheme.zc.accent
                    ZText {
                        id: badgeText
                        objectName: "roomBadgeText"
                        anchors.centerIn: parent
                        text: tile.badge
                        // A count that changes in place keeps its digits' width.
                        font: ZTheme.tabular(ZTheme.labelSmall)
                        color: ZTheme.zc.onAccent
                    }
                }
            }
        }
    }
}
