import QtQuick
import QtQuick.Controls
import Zeltavo

// Picking a photo for the room or for the user in the room: the picture (the picked one, else
// the current avatar), then pick or use it, and the second action (remove, or the account photo).
ZBottomSheet {
    id: sheet
    objectName: "photoPickSheet"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    property string roomId
    property bool mine: false
    property string title
    property string currentPhoto
    property string name
    property string secondaryLabel
    property bool secondaryShown: false
    // The sheet's state; screenshots give one made on fixed data.
    property PhotoPickController photo: PhotoPickController {
        root: sheet.controller
        roomId: sheet.roomId
        mine: sheet.mine
        onDone: sheet.close()
    }
    function t(key) { return catalog ? catalog.text(key, []) : "" }
    readonly property bool picked: photo.pickedPath.length > 0

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 16
            spacing: 16
            ZText {
                width: parent.width
                text: sheet.title
                font: ZTheme.titleMedium
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            Item {
                objectName: "photoPicture"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 84
                height: 84
                ZAvatar {
                    visible: !sheet.picked
                    size: 84
                    name: sheet.name
                    photoUrl: sheet.currentPhoto
                }
                Image {
                    objectName: "pickedImage"
                    visible: sheet.picked
                    anchors.fill: parent
                    source: sheet.picked ? "file://" + sheet.photo.pickedPath : ""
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
                BusyIndicator {
                    objectName: "photoBusy"
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    visible: sheet.photo.busy
                    running: visible
                }
                TapHandler {
                    enabled: !sheet.photo.busy
                    onTapped: sheet.photo.pick()
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                ZTextButton {
                    objectName: "photoPickButton"
                    visible: !sheet.picked
                    enabled: !sheet.photo.busy
                    text: sheet.t(sheet.currentPhoto.length > 0 ? "photoChange" : "photoAdd")
                    onClicked: sheet.photo.pick()
                }
                ZTextButton {
                    objectName: "photoSecondaryButton"
                    visible: !sheet.picked && sheet.secondaryShown
                    enabled: !sheet.photo.busy
                    textColor: ZTheme.zc.subtleText
                    text: sheet.secondaryLabel
                    onClicked: sheet.photo.runSecondary()
                }
                ZTextButton {
                    objectName: "photoUseButton"
                    visible: sheet.picked
                    enabled: !sheet.photo.busy
                    text: sheet.t("photoConfirmUse")
                    onClicked: sheet.photo.usePicked()
                }
                ZTextButton {
                    objectName: "photoCancelButton"
                    visible: sheet.picked
                    enabled: !sheet.photo.busy
                    textColor: ZTheme.zc.subtleText
                    text: sheet.t("cancel")
                    onClicked: sheet.photo.forgetPicked()
                }
            }
            ZText {
                objectName: "photoError"
                visible: sheet.photo.errorKey.length > 0
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: sheet.t(sheet.photo.errorKey)
                font: ZTheme.bodySmall
                color: ZTheme.zc.danger
                wrapMode: Text.Wrap
            }
        }
    }
}
