import QtQuick
import QtQuick.Controls
import Zeltavo

// The lifetime of new invite links: one row per choice, the current one ticked; a tap stores
// the choice and closes the sheet, also for the current one.
ZBottomSheet {
    id: sheet
    objectName: "inviteTtlPicker"

    property QtObject catalog: null
    property InviteTtlChoice choice: null
    // The stored lifetime, ticked.
    readonly property int current: choice ? choice.days : 1

    ZSheetBody {
        Column {
            width: parent.width
            bottomPadding: 8

            Repeater {
                model: [1, 2, 3, 7]

                ZRow {
                    required property int modelData
                    objectName: "ttlRow" + modelData
                    width: parent.width
                    title: sheet.catalog ? SharedViews.inviteTtlLabel(modelData, sheet.catalog) : ""
                    subtitle: modelData === 1 && sheet.catalog ? sheet.catalog.text("defaultOption") : ""
                    value: modelData === sheet.current ? "\u2713" : ""
                    tapAction: function() {
                        if (sheet.choice)
                            sheet.choice.choose(modelData)
                        sheet.close()
                    }
                }
            }
        }
    }
}
