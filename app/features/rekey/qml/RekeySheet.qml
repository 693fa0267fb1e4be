import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// Registers this device's new signing key with the server. Only the sheet itself closes it: no
// tap outside, drag, Escape or back does.
ZBottomSheet {
    id: sheet
    objectName: "rekeySheet"

    property RootController controller: null
    property string newPublicKey
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The sheet's state; screenshots give one made on fixed data.
    property RekeyController screen: RekeyController {
        objectName: "rekeyController"
        root: sheet.controller
        newPublicKey: sheet.newPublicKey
    }

    readonly property int step: screen.step
    readonly property var titles: ["rekeyTitleIntro", "rekeyTitleOtp", "rekeyTitleWaiting",
                                   "rekeyTitleNoAnchor", "rekeyTitleDone"]
    readonly property var bodies: ["rekeyBodyIntro", "rekeyBodyOtp", "rekeyBodyWaiting",
                                   "rekeyBodyNoAnchor", "rekeyBodyDone"]

    interactive: false
    closePolicy: Popup.NoAutoClose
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
                objectName: "rekeyTitle"
                width: parent.width
                text: sheet.t(sheet.titles[sheet.step])
                font: ZTheme.titleMedium
                lineHeight: ZTheme.titleMediumLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 8 }
            ZText {
                objectName: "rekeyBody"
                width: parent.width
                text: sheet.t(sheet.bodies[sheet.step])
                font: ZTheme.bodyMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            ZText {
                objectName: "rekeyError"
                width: parent.width
                topPadding: 8
                visible: sheet.screen.errorKey !== ""
                text: sheet.screen.errorKey !== "" ? sheet.t(sheet.screen.errorKey) : ""
                font: ZTheme.bodySmall
                color: ZTheme.zc.danger
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 20 }

            // intro
            ZFilledButton {
                objectName: "rekeyCreateButton"
                width: parent.width
                visible: sheet.step === RekeyController.Intro
                enabled: !sheet.screen.busy
                text: sheet.screen.busy ? "" : sheet.t("rekeyCreateButton")
                onClicked: sheet.screen.begin()
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    running: visible
                    visible: sheet.screen.busy
                    Material.accent: ZTheme.zc.onAccent
                }
            }

            // otp
            Column {
                width: parent.width
                visible: sheet.step === RekeyController.Otp
                spacing: 12
                ZTextField {
                    id: otpField
                    objectName: "rekeyOtpField"
                    width: parent.width
                    placeholderText: sheet.t("sixDigitCodeHint")
                    enabled: !sheet.screen.busy
                    error: sheet.screen.errorKey === "rekeyOtpWrong"
                    inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                    EnterKey.type: Qt.EnterKeyDone
                    onAccepted: sheet.screen.submitOtp(text)
                    onVisibleChanged: if (visible) forceActiveFocus()
                }
                ZFilledButton {
                    objectName: "rekeyConfirmButton"
                    width: parent.width
                    enabled: !sheet.screen.busy
                    text: sheet.screen.busy ? "" : sheet.t("confirmButton")
                    onClicked: sheet.screen.submitOtp(otpField.text)
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        running: visible
                        visible: sheet.screen.busy
                        Material.accent: ZTheme.zc.onAccent
                    }
                }
            }

            // waiting: a ring of 20 px with a stroke of 2.4
            ZSpinner {
                objectName: "rekeyWaitingRing"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: sheet.step === RekeyController.Waiting
                stroke: 2.4
                inset: 1.2
            }

            // noAnchor
            Column {
                width: parent.width
                visible: sheet.step === RekeyController.NoAnchor
                spacing: 8
                ZFilledButton {
                    objectName: "registerRecoveryEmailButton"
                    width: parent.width
                    enabled: !sheet.screen.busy
                    text: sheet.t("registerRecoveryEmail")
                    onClicked: sheet.screen.registerRecoveryEmail()
                }
                ZOutlinedButton {
                    objectName: "registeredRetryButton"
                    width: parent.width
                    enabled: !sheet.screen.busy
                    text: sheet.t("registeredRetry")
                    onClicked: sheet.screen.begin()
                }
                ZTextButton {
                    id: freshStartButton
                    objectName: "freshStartButton"
                    width: parent.width
                    enabled: !sheet.screen.busy
                    textColor: ZTheme.zc.danger
                    text: sheet.t("freshStartDanger")
                    onClicked: sheet.screen.freshStart()
                    // The long warning wraps instead of being cut.
                    contentItem: ZText {
                        text: freshStartButton.text
                        font: ZTheme.asWritten(freshStartButton.font)
                        color: freshStartButton.textColor
                        opacity: freshStartButton.enabled ? 1 : 0.38
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.Wrap
                    }
                }
            }

            // done
            Rectangle {
                objectName: "rekeyDoneIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: sheet.step === RekeyController.Done
                width: 32
                height: 32
                radius: 16
                color: "transparent"
                border.width: 2.5
                border.color: ZTheme.zc.accent
                Canvas { // the check mark
                    anchors.fill: parent
                    property color tint: ZTheme.zc.accent
                    onTintChanged: requestPaint()
                    onPaint: {
                        const g = getContext("2d")
                        g.reset()
                        g.strokeStyle = tint
                        g.lineWidth = 2.5
                        g.lineCap = "round"
                        g.lineJoin = "round"
                        g.beginPath()
                        g.moveTo(9.5, 16.5)
                        g.lineTo(14, 21)
                        g.lineTo(22.5, 11.5)
                        g.stroke()
                    }
                }
            }
        }
    }
}
