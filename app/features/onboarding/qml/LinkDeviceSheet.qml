import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// Links this computer to the account on the user's phone, from the code or the whole link
// copied there. Closes itself once linked.
ZBottomSheet {
    id: sheet
    objectName: "linkDeviceSheet"

    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    // Lifted above an on-screen keyboard while one shows.
    bottomPadding: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    onOpened: field.forceActiveFocus()

    LinkDeviceController {
        id: linking
        objectName: "linkDeviceController"
        root: sheet.controller
        onLinked: sheet.close()
    }

    Column {
        x: 24
        width: parent.width - 48
        bottomPadding: 16
        spacing: 0

        ZText {
            width: parent.width
            text: sheet.t("deviceLinkTitle")
            font: ZTheme.titleMedium
            lineHeight: ZTheme.titleMediumLineHeight
            lineHeightMode: Text.FixedHeight
            color: ZTheme.zc.text
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 8 }
        ZText {
            width: parent.width
            text: sheet.t("deviceLinkGuideDesktop")
            font: ZTheme.bodyMedium
            color: ZTheme.zc.subtleText
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 16 }
        ZTextField {
            id: field
            objectName: "linkCodeField"
            width: parent.width
            placeholderText: sheet.t("linkCodeHint")
            error: linking.errorKey !== ""
            focus: true
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
            EnterKey.type: Qt.EnterKeyDone
            onAccepted: linking.link(text)
        }
        ZText {
            objectName: "linkCodeError"
            width: parent.width
            leftPadding: 16
            topPadding: 4
            visible: linking.errorKey !== ""
            text: linking.errorKey !== "" ? sheet.t(linking.errorKey) : ""
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: ZTheme.zc.danger
            font: ZTheme.bodySmall
        }
        Item { width: 1; height: 12 }
        ZFilledButton {
            objectName: "linkContinueButton"
            width: parent.width
            text: linking.busy ? "" : sheet.t("continueConversation")
            enabled: !linking.busy
            onClicked: linking.link(field.text)
            BusyIndicator {
                objectName: "linkSpinner"
                anchors.centerIn: parent
                width: 24
                height: 24
                running: linking.busy
                visible: linking.busy
                Material.accent: ZTheme.zc.onAccent
            }
        }
    }
}
