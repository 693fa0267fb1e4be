import QtQuick
import QtQuick.Controls
import Zeltavo

// Asks before a device is unlinked; keeping it is the prominent choice. `result` is true only
// after the unlink button; every other way of closing keeps the device.
ZBottomSheet {
    id: sheet
    objectName: "devicesRevokeSheet"

    property QtObject catalog: null
    property string platformLabel
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    result: false

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 16

            ZText {
                objectName: "revokeTitle"
                width: parent.width
                text: sheet.t("deviceRevokeTitle", [sheet.platformLabel])
                font: ZTheme.titleMedium
                lineHeight: ZTheme.titleMediumLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 8 }
            ZText {
                objectName: "revokeBody"
                width: parent.width
                text: sheet.t("deviceRevokeBody")
                font: ZTheme.bodySmall
                lineHeight: ZTheme.bodySmallLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 24 }
            ZFilledButton {
                objectName: "keepDeviceButton"
                width: parent.width
                text: sheet.t("keepItButton")
                onClicked: {
                    sheet.result = false
                    sheet.close()
                }
            }
            Item { width: 1; height: 8 }
            ZTextButton {
                objectName: "revokeDeviceButton"
                width: parent.width
                text: sheet.t("revokeButton")
                textColor: ZTheme.zc.danger
                onClicked: {
                    sheet.result = true
                    sheet.close()
                }
            }
        }
    }
}
