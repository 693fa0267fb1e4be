import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// The recovery e-mail: its status, then registering or changing the address and verifying it
// with the mailed code, or removing it. Steps only go forward.
ZBottomSheet {
    id: sheet
    objectName: "recoveryEmailSheet"

    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The sheet's state; screenshots give one made on fixed data.
    property RecoveryEmailController screen: RecoveryEmailController {
        objectName: "recoveryEmailController"
        root: sheet.controller
    }
    readonly property int step: screen.step
    readonly property bool showError: screen.errorKey !== ""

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

            ZText {
                width: parent.width
                text: sheet.t("recoveryEmailTitle")
                font: ZTheme.titleMedium
                lineHeight: ZTheme.titleMediumLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 8 }
            ZText {
                width: parent.width
                text: sheet.t("recoveryEmailIntro")
                font: ZTheme.bodyMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 8 }
            ZText {
                width: parent.width
                text: sheet.t("recoveryEmailDetail")
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 20 }

            // status
            Column {
                objectName: "recoveryStatusStep"
                width: parent.width
                visible: sheet.step === RecoveryEmailController.StatusStep
                spacing: 8

                BusyIndicator {
                    objectName: "recoveryStatusSpinner"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: sheet.screen.statusLoading
                    running: visible
                    Material.accent: ZTheme.zc.accent
                }
                ZText {
                    objectName: "recoveryStatusFailed"
                    width: parent.width
                    visible: sheet.screen.statusFailed
                    text: sheet.t("statusLoadFailed")
                    font: ZTheme.bodyMedium
                    color: ZTheme.zc.subtleText
                    wrapMode: Text.Wrap
                }
                Column {
                    width: parent.width
                    spacing: 8
                    visible: !sheet.screen.statusLoading && !sheet.screen.statusFailed && sheet.screen.registered
                    ZText {
                        objectName: "recoveryStatusLine"
                        width: parent.width
                        bottomPadding: 4
                        text: sheet.t(sheet.screen.verified ? "emailVerifiedLabel" : "emailUnverifiedLabel",
                                      [sheet.screen.email])
                        font: ZTheme.bodyLarge
                        color: ZTheme.zc.text
                        wrapMode: Text.Wrap
                    }
                    ZFilledButton {
                        objectName: "enterMailCodeButton"
                        width: parent.width
                        visible: !sheet.screen.verified
                        enabled: !sheet.screen.busy
                        text: sheet.t("enterMailCodeButton")
                        onClicked: sheet.screen.showCodeStep()
                    }
                    ZOutlinedButton {
                        objectName: "changeEmailButton"
                        width: parent.width
                        enabled: !sheet.screen.busy
                        text: sheet.t("changeEmailButton")
                        onClicked: sheet.screen.showEmailStep()
                    }
                    ZTextButton {
                        objectName: "unregisterButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        enabled: !sheet.screen.busy
                        textColor: ZTheme.zc.danger
                        font: ZTheme.labelMedium
                        text: sheet.t("unregisterButton")
                        onClicked: sheet.screen.remove()
                    }
                }
                ZFilledButton {
                    objectName: "registerEmailButton"
                    width: parent.width
                    visible: !sheet.screen.statusLoading && !sheet.screen.statusFailed && !sheet.screen.registered
                    text: sheet.t("registerEmailButton")
                    onClicked: sheet.screen.showEmailStep()
                }
            }

            // email
            Column {
                objectName: "recoveryEmailStep"
                width: parent.width
                visible: sheet.step === RecoveryEmailController.EmailStep
                spacing: 0
                ZTextField {
                    id: emailField
                    objectName: "recoveryEmailField"
                    width: parent.width
                    placeholderText: sheet.t("emailAddressHint")
                    error: sheet.showError
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    EnterKey.type: Qt.EnterKeySend
                    onAccepted: sheet.screen.sendCode(text)
                    onVisibleChanged: if (visible) forceActiveFocus()
                }
                ZText {
                    objectName: "recoveryEmailError"
                    width: parent.width
                    leftPadding: 16
                    topPadding: 4
                    visible: sheet.showError
                    text: sheet.showError ? sheet.t(sheet.screen.errorKey) : ""
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: ZTheme.zc.danger
                    font: ZTheme.bodySmall
                }
                Item { width: 1; height: 12 }
                ZFilledButton {
                    objectName: "sendVerifyCodeButton"
                    width: parent.width
                    enabled: !sheet.screen.busy
                    text: sheet.screen.busy ? "" : sheet.t("sendVerifyCodeButton")
                    onClicked: sheet.screen.sendCode(emailField.text)
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        padding: 0
                        running: visible
                        visible: sheet.screen.busy
                        Material.accent: ZTheme.zc.onAccent
                    }
                }
            }

            // code
            Column {
                objectName: "recoveryCodeStep"
                width: parent.width
                visible: sheet.step === RecoveryEmailController.CodeStep
                spacing: 0
                ZTextField {
                    id: codeField
                    objectName: "recoveryCodeField"
                    width: parent.width
                    placeholderText: sheet.t("mailCodeHint")
                    maxChars: 6
                    error: sheet.showError
                    inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                    EnterKey.type: Qt.EnterKeyDone
                    onAccepted: sheet.screen.verify(text)
                    onVisibleChanged: if (visible) forceActiveFocus()
                }
                ZText {
                    objectName: "recoveryCodeError"
                    width: parent.width
                    leftPadding: 16
                    topPadding: 4
                    visible: sheet.showError
                    text: sheet.showError ? sheet.t(sheet.screen.errorKey) : ""
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: ZTheme.zc.danger
                    font: ZTheme.bodySmall
                }
                Item { width: 1; height: 12 }
                ZFilledButton {
                    objectName: "verifyButton"
                    width: parent.width
                    enabled: !sheet.screen.busy
                    text: sheet.screen.busy ? "" : sheet.t("verifyButton")
                    onClicked: sheet.screen.verify(codeField.text)
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        padding: 0
                        running: visible
                        visible: sheet.screen.busy
                        Material.accent: ZTheme.zc.onAccent
                    }
                }
            }
        }
    }
}
