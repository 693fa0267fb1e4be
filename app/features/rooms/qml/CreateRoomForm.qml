import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// The create sheet's content: the title with the room's mode, the name (at most 50 characters,
// no counter) and the create button.
Column {
    id: form
    property QtObject catalog: null
    property bool secret: false
    readonly property alias nameField: name
    readonly property string trimmedName: name.text.trim()
    signal modeInfoRequested()
    signal submitRequested()

    function t(key) { return catalog ? catalog.text(key) : "" }

    x: 24
    width: parent ? parent.width - 48 : implicitWidth
    bottomPadding: 16
    spacing: 12

    RowLayout {
        width: parent.width
        spacing: 8
        ZText {
            objectName: "createTitle"
            text: form.t("createRoomTitle")
            font: ZTheme.titleMedium
            color: ZTheme.zc.text
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        ItemDelegate {
            objectName: "roomModeLabel"
            leftPadding: 8
            rightPadding: 8
            topPadding: 6
            bottomPadding: 6
            onClicked: form.modeInfoRequested()
            background: Rectangle {
                radius: 8
                color: ZTheme.zc.text
                opacity: parent.down ? 0.10 : parent.hovered ? 0.04 : 0
            }
            contentItem: Row {
                spacing: 4
                ZText {
                    objectName: "roomModeText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: form.t(form.secret ? "roomModeSecretStatus" : "roomModeOpenStatus")
                    font: ZTheme.labelMedium
                    color: ZTheme.zc.subtleText
                }
                RoomsIcon {
                    id: infoIcon
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    path: infoIcon.info
                    tint: ZTheme.zc.subtleText
                }
            }
        }
    }
    ZTextField {
        id: name
        objectName: "roomNameField"
        width: parent.width
        placeholderText: form.t("roomNameHint")
        maxChars: 50
        onAccepted: form.submitRequested()
    }
    ZFilledButton {
        objectName: "createButton"
        width: parent.width
        enabled: form.trimmedName.length > 0
        text: form.t("createButton")
        onClicked: form.submitRequested()
    }
}
