import QtQuick
import QtQuick.Controls
import Zeltavo

// A waiting message's menu: "resend" or "discard" as the result.
ZBottomSheet {
    id: sheet
    objectName: "pendingMenuSheet"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null

    function t(key) { return catalog ? catalog.text(key, []) : "" }
    function choose(what) {
        sheet.result = what
        sheet.close()
    }

    ZSheetBody {
        Column {
            width: parent.width
            bottomPadding: 16
            ZText {
                x: 20
                width: parent.width - 40
                height: 36
                verticalAlignment: Text.AlignVCenter
                text: sheet.t("pendingNotSent")
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                elide: Text.ElideRight
            }
            ZRow {
                objectName: "menu_resend"
                title: sheet.t("resendNow")
                leading: Component { ComposerIcon { icon: "refresh"; tint: ZTheme.zc.text } }
                tapAction: () => sheet.choose("resend")
            }
            ZRow {
                objectName: "menu_discard"
                title: sheet.t("discardPending")
                danger: true
                leading: Component { ComposerIcon { icon: "bin"; tint: ZTheme.zc.danger } }
                tapAction: () => sheet.choose("discard")
            }
        }
    }
}
