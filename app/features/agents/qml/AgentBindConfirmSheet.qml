import QtQuick
import QtQuick.Controls
import Zeltavo

// Shows the nickname of the agent a bind code names; `result` is true only after the button.
// Dismissing it binds nothing.
ZBottomSheet {
    id: sheet
    objectName: "agentBindConfirmSheet"

    property QtObject catalog: null
    property string nickname
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    result: false

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 16
            spacing: 0

            Row {
                width: parent.width
                spacing: 12
                ZAvatar {
                    objectName: "bindConfirmAvatar"
                    name: sheet.nickname
                    size: 40
                }
                ZText {
                    objectName: "bindConfirmNickname"
                    width: parent.width - 52
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheet.nickname
                    font: ZTheme.titleMedium
                    color: ZTheme.zc.text
                    elide: Text.ElideRight
                }
            }
            Item { width: 1; height: 16 }
            ZText {
                objectName: "bindConfirmBody"
                width: parent.width
                text: sheet.t("bindConfirmBody", [sheet.nickname])
                font: ZTheme.bodyMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 24 }
            ZFilledButton {
                objectName: "bindConfirmButton"
                width: parent.width
                text: sheet.t("bindButton")
                onClicked: {
                    sheet.result = true
                    sheet.close()
                }
            }
        }
    }
}
