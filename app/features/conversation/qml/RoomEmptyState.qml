import QtQuick
import QtQuick.Controls
import Zeltavo

// A room with nothing to show yet: the way to invite someone.
Item {
    id: empty
    objectName: "emptyRoom"
    property QtObject catalog: null
    signal invite()

    function t(key) { return catalog ? catalog.text(key, []) : "" }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: 12
        ZText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: empty.t("roomReady")
            font: ZTheme.titleMedium
            color: ZTheme.zc.text
        }
        ZText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: empty.t("roomReadyBody")
            font: ZTheme.bodyMedium
            color: ZTheme.zc.subtleText
        }
        ZFilledButton {
            id: inviteButton
            objectName: "inviteButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.t("inviteButton")
            onClicked: empty.invite()
            contentItem: Row {
                spacing: 8
                DetailIcon {
                    id: personAdd
                    objectName: "inviteButtonIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    icon: "personAdd"
                    tint: inviteButton.textColor
                }
                ZText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: inviteButton.text
                    font: ZTheme.asWritten(inviteButton.font)
                    color: inviteButton.textColor
                }
            }
        }
    }
}
