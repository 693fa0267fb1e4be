import QtQuick
import QtQuick.Controls
import Zeltavo

// A message's long-press menu: an optional heading, then one row per action; the chosen
// action's name is the result.
ZBottomSheet {
    id: sheet
    objectName: "messageMenuSheet"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    property string heading
    // Each {action, labelKey, icon, danger}.
    property var rows: []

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
                objectName: "messageMenuHeading"
                visible: sheet.heading.length > 0
                x: 20
                height: visible ? 36 : 0
                verticalAlignment: Text.AlignVCenter
                text: sheet.heading
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
            }
            Repeater {
                model: sheet.rows
                delegate: ZRow {
                    required property var modelData
                    objectName: "menu_" + modelData.action
                    title: sheet.t(modelData.labelKey)
                    danger: modelData.danger
                    leading: Component {
                        ComposerIcon {
                            icon: modelData.icon
                            tint: modelData.danger || modelData.icon.startsWith("heart") ? ZTheme.zc.danger
                                                                                          : ZTheme.zc.text
                        }
                    }
                    tapAction: () => sheet.choose(modelData.action)
                }
            }
        }
    }
}
