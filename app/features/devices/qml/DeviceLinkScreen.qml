import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zeltavo

// Shows a short-lived link code of this account, its QR code and countdown, for a new device.
Page {
    id: page
    objectName: "deviceLinkScreen"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The screen's state; screenshots give one made on fixed data.
    property DeviceLinkController screen: DeviceLinkController { root: page.controller }

    readonly property bool showing: !screen.loading && !screen.failed

    background: Rectangle { color: ZTheme.zc.background }
    header: ZAppBar {
        title: page.t("deviceLinkTitle")
        backVisible: page.StackView.view !== null && page.StackView.index > 0
        onBack: page.StackView.view.pop()
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: 24
            y: 8
            width: parent.width - 48
            spacing: 12

            ZText {
                Layout.fillWidth: true
                text: page.t("linkNewPhoneHeading")
                font: ZTheme.titleMedium
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            ZText {
                Layout.fillWidth: true
                text: page.t("linkSteps")
                font: ZTheme.bodyMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }

            Rectangle {
                objectName: "linkCodeBox"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                implicitWidth: 220 + 32
                implicitHeight: 220 + 32
                radius: 14
                color: ZTheme.zc.raised
                border.width: 1
                border.color: ZTheme.zc.line

                BusyIndicator {
                    objectName: "linkCodeSpinner"
                    anchors.centerIn: parent
                    visible: page.screen.loading
                    running: page.screen.loading
                }
                ZText {
                    objectName: "linkCodeFailed"
                    anchors.centerIn: parent
                    width: 220
                    visible: page.screen.failed && !page.screen.loading
                    text: page.t("linkCodeCreateFailed")
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font: ZTheme.bodyMedium
                    color: ZTheme.zc.text
                }
                ZQrCode {
                    objectName: "linkQrCode"
                    anchors.centerIn: parent
                    width: 220
                    height: 220
                    visible: page.showing
                    text: page.screen.link
                    color: ZTheme.zc.text
                    opacity: page.screen.expired ? 0.25 : 1
                }
            }

            ZText {
                objectName: "linkCodeText"
                Layout.alignment: Qt.AlignHCenter
                visible: page.showing
                text: page.screen.prettyCode
                color: ZTheme.zc.text
                font.family: ZTheme.fontFamily
                font.pixelSize: 28
                font.weight: Font.Bold
                font.letterSpacing: 4
            }
            ZText {
                objectName: "linkCodeStatus"
                Layout.fillWidth: true
                visible: page.showing
                horizontalAlignment: Text.AlignHCenter
                text: page.screen.expired ? page.t("linkCodeExpired")
                                          : page.t("linkCodeRemaining", [page.screen.remainingText])
                color: page.screen.expired ? ZTheme.zc.danger : ZTheme.zc.subtleText
                font: ZTheme.bodyMedium
                wrapMode: Text.Wrap
            }
            ZText {
                objectName: "linkBackupStatus"
                Layout.fillWidth: true
                visible: page.showing
                horizontalAlignment: Text.AlignHCenter
                text: page.screen.backupStatus === DeviceLinkController.BackupReady ? page.t("backupReady")
                    : page.screen.backupStatus === DeviceLinkController.BackupFailed ? page.t("backupFailed")
                    : page.t("backupPreparing")
                color: page.screen.backupStatus === DeviceLinkController.BackupFailed ? ZTheme.zc.danger
                                                                                     : ZTheme.zc.subtleText
                font: ZTheme.bodySmall
                wrapMode: Text.Wrap
            }
            ZTextButton {
                id: copyButton
                objectName: "copyLinkButton"
                Layout.alignment: Qt.AlignHCenter
                visible: page.screen.canCopy
                text: page.t("copyLinkFull")
                onClicked: page.screen.copyLink()
                contentItem: Row {
                    spacing: 8
                    Item { // two overlapping sheets: the copy sign
                        width: 18
                        height: 18
                        anchors.verticalCenter: parent.verticalCenter
                        Rectangle {
                            x: 5; y: 0; width: 12; height: 13; radius: 2
                            color: "transparent"; border.width: 1.5; border.color: copyButton.textColor
                        }
                        Rectangle {
                            x: 0; y: 5; width: 12; height: 13; radius: 2
                            color: ZTheme.zc.background; border.width: 1.5; border.color: copyButton.textColor
                        }
                    }
                    ZText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: copyButton.text
                        font: ZTheme.asWritten(copyButton.font)
                        color: copyButton.textColor
                    }
                }
            }
            ZFilledButton {
                objectName: "newCodeButton"
                visible: page.screen.canRenew
                text: page.t("newCodeButton")
                onClicked: page.screen.renew()
            }
            ZText {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: page.t("linkManualNote")
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
        }
    }
}
