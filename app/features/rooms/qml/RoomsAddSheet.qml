import QtQuick
import QtQuick.Controls
import Zeltavo

// The new-chat button's choice: "create" or "join" as the result; undefined when dismissed.
ZBottomSheet {
    id: sheet
    objectName: "roomsAddSheet"
    property QtObject catalog: null

    function t(key) { return catalog ? catalog.text(key) : "" }
    function choose(what) {
        sheet.result = what
        sheet.close()
    }

    ZSheetBody {
        Column {
            width: parent.width
            bottomPadding: 16
            ZRow {
                objectName: "addCreateRow"
                title: sheet.t("createRoomTitle")
                subtitle: sheet.t("createRoomSubtitle")
                leading: Component { RoomsIcon { id: chatIcon; path: chatIcon.chat; tint: ZTheme.zc.accent } }
                tapAction: () => sheet.choose("create")
            }
            ZRow {
                objectName: "addJoinRow"
                title: sheet.t("joinWithCodeTitle")
                subtitle: sheet.t("joinWithCodeSubtitle")
                leading: Component { RoomsIcon { id: keyIcon; path: keyIcon.key; tint: ZTheme.zc.accent } }
                tapAction: () => sheet.choose("join")
            }
        }
    }
}
