import QtQuick
import QtQuick.Controls
import Zeltavo

// Follow the system, light or dark; the current mode ticked. A tap sets the mode, then closes.
ZBottomSheet {
    id: sheet
    objectName: "themeModePicker"

    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    property SettingsController settings: null

    ZSheetBody {
        Column {
            width: parent.width
            bottomPadding: 8

            Repeater {
                model: [
                    { mode: 0, key: "themeModeSystem", name: "themeModeSystemRow" },
                    { mode: 1, key: "themeModeLight", name: "themeModeLightRow" },
                    { mode: 2, key: "themeModeDark", name: "themeModeDarkRow" }
                ]

                ZRow {
                    required property var modelData
                    objectName: modelData.name
                    width: parent.width
                    title: sheet.catalog ? sheet.catalog.text(modelData.key) : ""
                    value: sheet.settings && sheet.settings.themeMode === modelData.mode ? "\u2713" : ""
                    tapAction: function() {
                        if (sheet.settings)
                            sheet.settings.setThemeMode(modelData.mode)
                        sheet.close()
                    }
                }
            }
        }
    }
}
