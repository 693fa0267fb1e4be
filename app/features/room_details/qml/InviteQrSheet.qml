import QtQuick
import QtQuick.Controls
import Zeltavo

// The invite link as a QR code, dark on white in every theme, with the link's status below.
ZBottomSheet {
    id: sheet
    objectName: "inviteQrSheet"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    property string link
    property string status
    function t(key) { return catalog ? catalog.text(key, []) : "" }

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 24
            spacing: 12
            ZText {
                width: parent.width
                text: sheet.t("qrInviteTitle")
                font: ZTheme.titleMedium
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            ZText {
                width: parent.width
                text: sheet.t("qrInviteBody")
                font: ZTheme.bodyMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 200 + 24
                height: 200 + 24
                radius: 14
                color: "white"
                ZQrCode {
                    objectName: "inviteQrCode"
                    x: 12
                    y: 12
                    width: 200
                    height: 200
                    text: sheet.link
                    color: "black"
                }
            }
            ZText {
                objectName: "inviteQrStatus"
                width: parent.width
                text: sheet.status
                horizontalAlignment: Text.AlignHCenter
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
        }
    }
}
