import QtQuick
import QtQuick.Controls
import Zeltavo

// Who gave a message a heart, in the order they first did.
ZBottomSheet {
    id: sheet
    objectName: "reactionSendersSheet"
    property int count: 0
    // Each {name, avatarName, avatarUrl}.
    property var senders: []

    ZSheetBody {
        Column {
            width: parent.width
            bottomPadding: 16
            ZText {
                x: 20
                height: 40
                verticalAlignment: Text.AlignVCenter
                text: "\u2764\uFE0F " + sheet.count
                font: ZTheme.titleMedium
                color: ZTheme.zc.text
            }
            Repeater {
                model: sheet.senders
                delegate: Item {
                    required property var modelData
                    width: parent.width
                    height: 52
                    ZAvatar {
                        x: 20
                        anchors.verticalCenter: parent.verticalCenter
                        size: 34
                        name: modelData.avatarName
                        photoUrl: modelData.avatarUrl
                    }
                    ZText {
                        objectName: "reactionSenderName"
                        x: 66
                        width: parent.width - 86
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.name
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: ZTheme.bodyMedium
                        color: ZTheme.zc.text
                    }
                }
            }
        }
    }
}
