import QtQuick
import QtQuick.Controls
import Zeltavo

// Follow the system, or one of the app's languages by its own name; the choice in force ticked.
// A tap stores the choice, then closes.
ZBottomSheet {
    id: sheet
    objectName: "languagePicker"

    property SettingsController settings: null

    ZSheetBody {
        Column {
            width: parent.width
            bottomPadding: 8

            Repeater {
                model: sheet.settings ? sheet.settings.languageChoices : []

                ZRow {
                    required property var modelData
                    objectName: "languageRow_" + (modelData.tag === "" ? "system" : modelData.tag)
                    width: parent.width
                    title: modelData.title
                    value: modelData.ticked ? "\u2713" : ""
                    tapAction: function() {
                        // The choice rebuilds the rows, this one included: hold on to what is needed.
                        const picker = sheet
                        const tag = modelData.tag
                        if (picker.settings)
                            picker.settings.setLanguage(tag)
                        picker.close()
                    }
                }
            }
        }
    }
}
