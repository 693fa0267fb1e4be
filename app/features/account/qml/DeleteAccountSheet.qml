import QtQuick
import QtQuick.Controls
import Zeltavo

// The deletion's last step: the nickname typed again. The button works only while the text,
// without surrounding spaces, is the nickname exactly; a failure keeps the sheet and its text.
ZBottomSheet {
    id: sheet
    objectName: "deleteAccountSheet"

    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    property string nickname
    // The sheet's state; screenshots give one made on fixed data.
    property SettingsDeleteController screen: SettingsDeleteController {
        objectName: "deleteAccountController"
        root: sheet.controller
    }
    Binding { target: sheet.screen; property: "nickname"; value: sheet.nickname }

    // Lifted above an on-screen keyboard while one shows.
    bottomPadding: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    onOpened: field.forceActiveFocus()

    Connections {
        target: sheet.screen
        function onCloseRequested() { sheet.close() }
    }

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 16

            ZText {
                objectName: "deleteSheetTitle"
                width: parent.width
                text: sheet.t("deleteAccountConfirmAgainTitle")
                font: ZTheme.titleMedium
                lineHeight: ZTheme.titleMediumLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 8 }
            ZText {
                objectName: "deleteSheetBody"
                width: parent.width
                text: sheet.t("deleteSignBody", [sheet.nickname])
                font: ZTheme.bodySmall
                lineHeight: ZTheme.bodySmallLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 16 }
            ZTextField {
                id: field
                objectName: "deleteNicknameField"
                width: parent.width
                placeholderText: sheet.t("nicknameHint")
                text: sheet.screen.text
                onTextChanged: sheet.screen.text = text
                onAccepted: sheet.screen.confirm()
            }
            Item { width: 1; height: 16 }
            ZFilledButton {
                id: button
                objectName: "deleteAccountButton"
                width: parent.width
                enabled: sheet.screen.canDelete
                text: sheet.t("deleteAccountButton")
                fillColor: enabled ? ZTheme.zc.danger : ZTheme.zc.fill
                textColor: enabled ? "#ffffff" : ZTheme.zc.subtleText
                // The fill already tells the disabled state; keep it at full strength.
                background.opacity: 1
                onClicked: sheet.screen.confirm()
                contentItem: Item {
                    implicitHeight: label.implicitHeight
                    implicitWidth: label.implicitWidth
                    ZText {
                        id: label
                        anchors.fill: parent
                        visible: !sheet.screen.busy
                        text: button.text
                        font: ZTheme.asWritten(button.font)
                        color: button.textColor
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    // a ring of 22 px while the deletion runs
                    Canvas {
                        id: busyRing
                        objectName: "deleteBusy"
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        visible: sheet.screen.busy
                        property color tint: ZTheme.zc.subtleText
                        onTintChanged: requestPaint()
                        onPaint: {
                            const g = getContext("2d")
                            g.reset()
                            g.strokeStyle = tint
                            g.lineWidth = 2.4
                            g.lineCap = "round"
                            g.beginPath()
                            g.arc(11, 11, 9.6, 0, 1.5 * Math.PI)
                            g.stroke()
                        }
                        RotationAnimation on rotation {
                            objectName: "deleteBusySpin"
                            from: 0
                            to: 360
                            duration: 1000
                            loops: Animation.Infinite
                            running: busyRing.visible
                        }
                    }
                }
            }
        }
    }
}
