import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// The chat backup: its state, turning it on (the new kit shown once), restoring with the stored
// or a typed kit, saving the server copy again from here, and turning it off.
ZBottomSheet {
    id: sheet
    objectName: "coldBackupSheet"

    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The sheet's state; screenshots give one made on fixed data.
    property ColdBackupController screen: ColdBackupController {
        objectName: "coldBackupController"
        root: sheet.controller
    }
    readonly property int step: screen.step
    readonly property bool busy: screen.busy
    readonly property int state: screen.backupState
    readonly property bool statusReady: step === ColdBackupController.StatusStep && !screen.stateWaiting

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
                objectName: "coldBackupHeading"
                width: parent.width
                visible: text.length > 0
                text: sheet.t(["coldBackupTitle", "kitTitle", "restoreTitle", "overwriteTitle", ""][sheet.step] || "")
                font: ZTheme.titleMedium
                lineHeight: ZTheme.titleMediumLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
                bottomPadding: 8
            }
            ZText {
                objectName: "coldBackupBody"
                width: parent.width
                visible: text.length > 0
                text: sheet.step === ColdBackupController.DoneStep
                      ? (sheet.screen.doneKey.length > 0 ? sheet.t(sheet.screen.doneKey, sheet.screen.doneArgs) : "")
                      : sheet.t(["coldBackupBodyStatus", "coldBackupBodyKit", "coldBackupBodyRestore",
                                 "coldBackupBodyOverwrite"][sheet.step])
                font: ZTheme.bodyMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
                horizontalAlignment: sheet.step === ColdBackupController.DoneStep ? Text.AlignHCenter
                                                                                  : Text.AlignLeft
            }
            ZText {
                objectName: "coldBackupError"
                width: parent.width
                topPadding: 8
                visible: sheet.screen.errorKey.length > 0
                text: visible ? sheet.t(sheet.screen.errorKey) : ""
                font: ZTheme.bodySmall
                color: ZTheme.zc.danger
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 20 }

            // status, while the state loads (or reading it failed)
            ZSpinner {
                stroke: 2.4
                inset: 1.2
                objectName: "coldBackupStateSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: sheet.step === ColdBackupController.StatusStep && sheet.screen.stateWaiting
            }

            // status: off
            Column {
                objectName: "coldBackupOffControls"
                width: parent.width
                spacing: 8
                visible: sheet.statusReady && sheet.state === ColdBackupController.BackupOff
                ZFilledButton {
                    objectName: "backupOnButton"
                    width: parent.width
                    enabled: !sheet.busy
                    text: sheet.busy ? "" : sheet.t("backupOnButton")
                    onClicked: sheet.screen.enable(false)
                    ZSpinner {
                        stroke: 2.4
                        inset: 1.2
                        anchors.centerIn: parent
                        visible: sheet.busy
                        tint: ZTheme.zc.onAccent
                    }
                }
                ColdBackupTextButton {
                    objectName: "restoreWithSavedKitButton"
                    width: parent.width
                    enabled: !sheet.busy
                    text: sheet.t("restoreWithSavedKit")
                    onClicked: sheet.screen.showRestore()
                }
            }

            // status: on
            Column {
                objectName: "coldBackupOnControls"
                width: parent.width
                spacing: 8
                visible: sheet.statusReady && sheet.state === ColdBackupController.BackupOn
                ZText {
                    width: parent.width
                    bottomPadding: 4
                    text: sheet.t("autoSaveNote")
                    font: ZTheme.bodySmall
                    color: ZTheme.zc.subtleText
                    wrapMode: Text.Wrap
                }
                ZOutlinedButton {
                    objectName: "restoreWithSavedKitOnButton"
                    width: parent.width
                    enabled: !sheet.busy
                    text: sheet.t("restoreWithSavedKit")
                    onClicked: sheet.screen.showRestore()
                }
                ColdBackupTextButton {
                    objectName: "backupOffButton"
                    enabled: !sheet.busy
                    textColor: ZTheme.zc.danger
                    text: sheet.t("backupOffButton")
                    onClicked: sheet.screen.disable()
                }
            }

            // status: dormant
            Column {
                objectName: "coldBackupDormantControls"
                width: parent.width
                spacing: 8
                visible: sheet.statusReady && sheet.state === ColdBackupController.BackupDormant
                ZText {
                    width: parent.width
                    bottomPadding: 4
                    text: sheet.t("dormantNote")
                    font: ZTheme.bodySmall
                    color: ZTheme.zc.subtleText
                    wrapMode: Text.Wrap
                }
                ZFilledButton {
                    objectName: "restoreWithRemainingKitButton"
                    width: parent.width
                    enabled: !sheet.busy
                    text: sheet.busy ? "" : sheet.t("restoreWithRemainingKit")
                    onClicked: sheet.screen.restoreStored()
                    ZSpinner {
                        stroke: 2.4
                        inset: 1.2
                        anchors.centerIn: parent
                        visible: sheet.busy
                        tint: ZTheme.zc.onAccent
                    }
                }
                ColdBackupTextButton {
                    objectName: "enterKitManuallyButton"
                    width: parent.width
                    enabled: !sheet.busy
                    text: sheet.t("enterKitManually")
                    onClicked: sheet.screen.showRestore()
                }
                ColdBackupTextButton {
                    objectName: "resyncButton"
                    enabled: !sheet.busy
                    textColor: ZTheme.zc.danger
                    text: sheet.t("resyncDanger")
                    onClicked: sheet.screen.resync()
                }
                ColdBackupTextButton {
                    objectName: "backupOffDangerButton"
                    enabled: !sheet.busy
                    textColor: ZTheme.zc.danger
                    text: sheet.t("backupOffDanger")
                    onClicked: sheet.screen.disable()
                }
            }

            // kit
            Column {
                objectName: "coldBackupKitStep"
                width: parent.width
                spacing: 16
                visible: sheet.step === ColdBackupController.KitStep
                ColdBackupKitBox {
                    width: parent.width
                    kit: sheet.screen.kit
                    copyTip: sheet.t("copyAction")
                    enabled: !sheet.busy
                    onCopy: sheet.screen.copyKit()
                }
                ZFilledButton {
                    objectName: "savedItButton"
                    width: parent.width
                    enabled: !sheet.busy
                    text: sheet.t("savedItButton")
                    onClicked: sheet.screen.savedIt()
                }
            }

            // restore
            Column {
                objectName: "coldBackupRestoreStep"
                width: parent.width
                spacing: 12
                visible: sheet.step === ColdBackupController.RestoreStep
                ZTextField {
                    id: kitField
                    objectName: "kitField"
                    width: parent.width
                    placeholderText: sheet.t("kitHint")
                    enabled: !sheet.busy
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                    text: sheet.screen.kitText
                    onTextChanged: sheet.screen.kitText = text
                    onAccepted: sheet.screen.restore()
                    onVisibleChanged: if (visible) forceActiveFocus()
                }
                ZFilledButton {
                    objectName: "restoreButton"
                    width: parent.width
                    enabled: !sheet.busy
                    text: sheet.busy ? "" : sheet.t("restoreButton")
                    onClicked: sheet.screen.restore()
                    ZSpinner {
                        stroke: 2.4
                        inset: 1.2
                        anchors.centerIn: parent
                        visible: sheet.busy
                        tint: ZTheme.zc.onAccent
                    }
                }
            }

            // overwrite
            Column {
                objectName: "coldBackupOverwriteStep"
                width: parent.width
                spacing: 8
                visible: sheet.step === ColdBackupController.OverwriteStep
                ZOutlinedButton {
                    objectName: "restoreWithKitInputButton"
                    width: parent.width
                    enabled: !sheet.busy
                    text: sheet.t("restoreWithKitInput")
                    onClicked: sheet.screen.showRestore()
                }
                ColdBackupTextButton {
                    objectName: "recreateKitButton"
                    enabled: !sheet.busy
                    textColor: ZTheme.zc.danger
                    text: sheet.busy ? "" : sheet.t("recreateKitDanger")
                    onClicked: sheet.screen.enable(true)
                    ZSpinner {
                        stroke: 2.4
                        inset: 1.2
                        anchors.centerIn: parent
                        visible: sheet.busy
                        tint: ZTheme.zc.danger
                    }
                }
            }

            // done
            Column {
                objectName: "coldBackupDoneStep"
                width: parent.width
                spacing: 20
                visible: sheet.step === ColdBackupController.DoneStep
                Rectangle {
                    objectName: "coldBackupDoneIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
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
                ZFilledButton {
                    objectName: "coldBackupCloseButton"
                    width: parent.width
                    enabled: !sheet.busy
                    text: sheet.t("closeButton")
                    onClicked: sheet.screen.close()
                }
            }
        }
    }
}
