import QtQuick
import QtQuick.Controls
import Zeltavo

// Asks before a fresh start deletes the account: `result` is Dialog.Accepted only after the
// confirm button; Cancel, Escape and a tap outside leave it rejected.
ZDialog {
    id: dialog
    objectName: "freshStartDialog"

    property QtObject catalog: null
    function t(key) { return catalog ? catalog.text(key) : "" }

    title: t("freshStartTitle")

    ZText {
        objectName: "freshStartBody"
        width: parent ? parent.width : implicitWidth
        text: dialog.t("freshStartBody")
        font: ZTheme.bodySmall
        color: ZTheme.zc.subtleText
        wrapMode: Text.Wrap
    }

    footer: Row {
        layoutDirection: Qt.RightToLeft
        padding: 12
        spacing: 4
        ZTextButton {
            objectName: "freshStartConfirmButton"
            text: dialog.t("freshStartConfirm")
            textColor: ZTheme.zc.danger
            onClicked: dialog.accept()
        }
        ZTextButton {
            objectName: "freshStartCancelButton"
            text: dialog.t("cancel")
            onClicked: dialog.reject()
        }
    }
}
