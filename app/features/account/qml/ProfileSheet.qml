import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// The account's nickname, bio and photo. A photo goes to the server when confirmed; the fields
// when saved.
ZBottomSheet {
    id: sheet
    objectName: "profileSheet"

    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The sheet's state; screenshots give one made on fixed data.
    property ProfileController screen: ProfileController {
        objectName: "profileController"
        root: sheet.controller
    }
    readonly property bool picked: screen.pickedPath.length > 0
    readonly property bool hasAvatar: screen.avatarUrl.length > 0
    readonly property bool canSave: !screen.saving && !screen.photoBusy

    // Lifted above an on-screen keyboard while one shows.
    bottomPadding: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    Connections {
        target: sheet.screen
        function onCloseRequested() { sheet.close() }
    }

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 16
            spacing: 0
            visible: sheet.screen.hasSession

            ZText {
                objectName: "profileTitle"
                width: parent.width
                text: sheet.t("profileTitle")
                font: ZTheme.titleMedium
                lineHeight: ZTheme.titleMediumLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 4 }
            ZText {
                width: parent.width
                text: sheet.t("profileVisibilityNote")
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 20 }

            Item {
                objectName: "profilePhoto"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 84
                height: 84
                ZAvatar {
                    objectName: "profileAvatar"
                    visible: !sheet.picked
                    size: 84
                    name: sheet.screen.sessionNickname
                    photoUrl: sheet.screen.avatarUrl
                }
                Image {
                    objectName: "profilePickedImage"
                    visible: sheet.picked
                    anchors.fill: parent
                    source: sheet.picked ? "file://" + sheet.screen.pickedPath : ""
                    sourceSize: Qt.size(168, 168)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
                // Rounds the picked picture's corners: a frame in the sheet's colour around it.
                Rectangle {
                    visible: sheet.picked
                    anchors.centerIn: parent
                    width: parent.width + 24
                    height: parent.height + 24
                    radius: 28 + 12
                    color: "transparent"
                    border.width: 12
                    border.color: ZTheme.zc.raised
                }
                Rectangle {
                    objectName: "profilePhotoBusy"
                    anchors.fill: parent
                    visible: sheet.screen.photoBusy
                    radius: 28
                    color: Qt.rgba(ZTheme.zc.raised.r, ZTheme.zc.raised.g, ZTheme.zc.raised.b, 0.6)
                    ZSpinner { anchors.centerIn: parent; stroke: 2.4; inset: 1.2 }
                }
                TapHandler {
                    enabled: !sheet.screen.photoBusy
                    onTapped: sheet.screen.changePhoto()
                }
            }
            Item { width: 1; height: 8 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                ZTextButton {
                    objectName: "profilePhotoPickButton"
                    visible: !sheet.picked
                    enabled: !sheet.screen.photoBusy
                    text: sheet.t(sheet.hasAvatar ? "photoChange" : "photoAdd")
                    onClicked: sheet.screen.changePhoto()
                }
                ZTextButton {
                    objectName: "profilePhotoRemoveButton"
                    visible: !sheet.picked && sheet.hasAvatar
                    enabled: !sheet.screen.photoBusy
                    textColor: ZTheme.zc.subtleText
                    text: sheet.t("photoRemove")
                    onClicked: sheet.screen.removePhoto()
                }
                ZTextButton {
                    objectName: "profilePhotoUseButton"
                    visible: sheet.picked
                    enabled: !sheet.screen.photoBusy
                    text: sheet.t("photoConfirmUse")
                    onClicked: sheet.screen.confirmPhoto()
                }
                ZTextButton {
                    objectName: "profilePhotoCancelButton"
                    visible: sheet.picked
                    enabled: !sheet.screen.photoBusy
                    textColor: ZTheme.zc.subtleText
                    text: sheet.t("cancel")
                    onClicked: sheet.screen.cancelPhoto()
                }
            }
            Item { width: 1; height: 16 }

            ZTextField {
                id: nicknameField
                objectName: "profileNicknameField"
                width: parent.width
                placeholderText: sheet.t("nicknameHint")
                maxChars: 30
                text: sheet.screen.nickname
                onTextChanged: sheet.screen.nickname = text
                EnterKey.type: Qt.EnterKeyNext
                onAccepted: bioField.forceActiveFocus()
            }
            Item { width: 1; height: 12 }
            ZTextField {
                id: bioField
                objectName: "profileBioField"
                width: parent.width
                placeholderText: sheet.t("bioHint")
                maxChars: 60
                text: sheet.screen.bio
                onTextChanged: sheet.screen.bio = text
                EnterKey.type: Qt.EnterKeyDone
                onAccepted: if (sheet.canSave) sheet.screen.save()
            }
            ZText {
                objectName: "profileBioCounter"
                width: parent.width
                rightPadding: 16
                topPadding: 4
                horizontalAlignment: Text.AlignRight
                text: TextLimit.count(bioField.text) + "/60"
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
            }
            ZText {
                objectName: "profileError"
                width: parent.width
                topPadding: 8
                visible: sheet.screen.errorKey.length > 0
                text: visible ? sheet.t(sheet.screen.errorKey) : ""
                horizontalAlignment: Text.AlignHCenter
                font: ZTheme.bodySmall
                color: ZTheme.zc.danger
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 16 }
            ZFilledButton {
                objectName: "profileSaveButton"
                width: parent.width
                enabled: sheet.canSave
                text: sheet.screen.saving ? "" : sheet.t("save")
                onClicked: sheet.screen.save()
                ZSpinner {
                    stroke: 2.4
                    inset: 1.2
                    anchors.centerIn: parent
                    visible: sheet.screen.saving
                    tint: ZTheme.zc.onAccent
                }
            }
        }
    }
}
