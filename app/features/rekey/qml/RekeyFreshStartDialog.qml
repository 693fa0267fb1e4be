import QtQuick
import QtQuick.Controls
import Zeltavo

// Asks before a fresh start deletes the account: `result` is true only after the confirm button.
ZDialog {
    id: dialog
    objectName: "freshStartDialog"

    property QtObject catalog: null
    property var result: false
    function t(key) { return catalog ? catalog.text(key) : "" }

    title: t("freshStartTitle")

    Label {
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
            onClicked: {
                dialog.result = true
                dialog.close()
            }
        }
        ZTextButton {
            objectName: "freshStartCancelButton"
            text: dialog.t("cancel")
            onClicked: {
                dialog.result = false
                dialog.close()
            }
        }
    }
}
