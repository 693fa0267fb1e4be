import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zeltavo

// The home while no session exists: sync with the phone first, or start a new account.
Page {
    id: page
    objectName: "onboardingScreen"
    property RootController controller: null
    // The catalog in force; given directly where no root exists (screenshots).
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    background: Rectangle { color: ZTheme.zc.background }

    OnboardingController {
        id: screen
        objectName: "onboardingController"
        root: page.controller
        onNicknameFormShownChanged: if (nicknameFormShown) nicknameField.forceActiveFocus()
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: parent.width
            // Free space before the brand (2), between it and the controls (1) and after them (2).
            readonly property real spare: Math.max(72, page.height - brand.height
                                                       - (firstView.visible ? firstView.height : 0)
                                                       - (nicknameForm.visible ? nicknameForm.height : 0))
            Item { width: 1; height: column.spare * 0.4 }

            ColumnLayout {
                id: brand
                objectName: "brandBlock"
                x: 28
                width: parent.width - 56
                spacing: 6
                ZText {
                    Layout.fillWidth: true
                    text: page.t("brandHeadline")
                    wrapMode: Text.Wrap
                    color: ZTheme.zc.text
                    font.family: ZTheme.fontFamily
                    font.pixelSize: 34
                    font.weight: Font.ExtraBold
                }
                ZText {
                    objectName: "brandWord"
                    Layout.fillWidth: true
                    text: "Zeltavo."
                    color: ZTheme.zc.accent
                    font.family: ZTheme.fontFamily
                    font.pixelSize: 34
                    font.weight: Font.ExtraBold
                }
                ZText {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    text: page.t("brandSubline")
                    wrapMode: Text.Wrap
                    color: ZTheme.zc.subtleText
                    font: ZTheme.bodyLarge
                }
            }

            Item { width: 1; height: column.spare * 0.2 }

            // The first view.
            ColumnLayout {
                id: firstView
                objectName: "firstView"
                visible: !screen.nicknameFormShown
                x: 24
                width: parent.width - 48
                spacing: 12
                ZFilledButton {
                    objectName: "linkPhoneButton"
                    text: page.t("linkPhonePrimary")
                    leftPadding: 12
                    rightPadding: 12
                    onClicked: screen.openLinkSheet()
                }
                ZText {
                    Layout.fillWidth: true
                    text: page.t("desktopLinkFootnote")
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: ZTheme.zc.subtleText
                    font: ZTheme.bodySmall
                }
                ZTextButton {
                    objectName: "freshStartButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: page.t("freshStartHere")
                    onClicked: screen.showNicknameForm()
                }
            }

            // The nickname form: no way back to the first view.
            ColumnLayout {
                id: nicknameForm
                objectName: "nicknameForm"
                visible: screen.nicknameFormShown
                x: 24
                width: parent.width - 48
                spacing: 12
                ZTextField {
                    id: nicknameField
                    objectName: "nicknameField"
                    Layout.fillWidth: true
                    maxChars: 30
                    placeholderText: page.t("nicknameHint")
                    error: screen.errorKey !== ""
                    inputMethodHints: Qt.ImhNoPredictiveText
                    EnterKey.type: Qt.EnterKeyDone
                    onAccepted: screen.start(text)
                }
                ZText {
                    objectName: "nicknameError"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    visible: screen.errorKey !== ""
                    text: screen.errorKey !== "" ? page.t(screen.errorKey) : ""
                    wrapMode: Text.Wrap
                    color: ZTheme.zc.danger
                    font: ZTheme.bodySmall
                }
                ZFilledButton {
                    objectName: "startButton"
                    text: screen.busy ? "" : page.t("startButton")
                    enabled: !screen.busy
                    onClicked: screen.start(nicknameField.text)
                    BusyIndicator {
                        objectName: "startSpinner"
                        anchors.centerIn: parent
                        Material.accent: ZTheme.zc.onAccent
                        width: 24
                        height: 24
                        running: screen.busy
                        visible: screen.busy
                    }
                }
                ZText {
                    Layout.fillWidth: true
                    text: page.t("onboardingFootnote")
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: ZTheme.zc.subtleText
                    font: ZTheme.bodySmall
                }
                ZTextButton {
                    objectName: "linkOldPhoneButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: page.t("linkOldPhone")
                    enabled: !screen.busy
                    onClicked: screen.openLinkSheet()
                }
            }

            Item { width: 1; height: column.spare * 0.4 }
        }
    }
}
