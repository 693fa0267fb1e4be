import QtQuick
import QtQuick.Controls
import Zeltavo

// The attach button's choice: "photo" or "file"; undefined when dismissed.
ZBottomSheet {
    id: sheet
    objectName: "attachmentSheet"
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
            ZRow {
                objectName: "attachPhotoRow"
                title: sheet.t("attachPhotoOption")
                leading: Component { ComposerIcon { icon: "photo"; tint: ZTheme.zc.accent } }
                tapAction: () => sheet.choose("photo")
            }
            ZRow {
                objectName: "attachFileRow"
                title: sheet.t("attachFileOption")
                leading: Component { ComposerIcon { icon: "document"; tint: ZTheme.zc.accent } }
                tapAction: () => sheet.choose("file")
            }
        }
    }
}
