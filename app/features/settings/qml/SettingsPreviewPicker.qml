import QtQuick
import QtQuick.Controls
import Zeltavo

// How much a notification shows; the mode read when the picker opened is ticked. A tap closes
// the picker with the mode chosen as its result.
ZBottomSheet {
    id: sheet
    objectName: "previewPicker"

    // {mode, title, subtitle, ticked}, in order.
    property var choices: []

    ZSheetBody {
        Column {
            width: parent.width
            bottomPadding: 8

            Repeater {
                model: sheet.choices

                ZRow {
                    required property var modelData
                    objectName: "previewRow_" + modelData.mode
                    width: parent.width
                    title: modelData.title
                    subtitle: modelData.subtitle
                    value: modelData.ticked ? "\u2713" : ""
                    tapAction: function() {
                        sheet.result = modelData.mode
                        sheet.close()
                    }
                }
            }
        }
    }
}
