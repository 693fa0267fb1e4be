import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// The space the kept photos and files take, in total and per room, largest first; a room's or
// all of them cleared after a confirmation.
Page {
    id: page
    objectName: "storageScreen"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The screen's state; screenshots give one made on fixed data.
    property StorageController screen: StorageController {
        objectName: "storageController"
        root: page.controller
    }

    background: Rectangle { color: ZTheme.zc.background }
    header: ZAppBar {
        title: page.t("storageTitle")
        backVisible: page.StackView.view !== null && page.StackView.index > 0
        onBack: page.StackView.view.pop()
    }

    BusyIndicator {
        objectName: "storageSpinner"
        anchors.centerIn: parent
        visible: !page.screen.loaded
        running: visible
        Material.accent: ZTheme.zc.accent
    }

    ZText {
        objectName: "storageEmpty"
        anchors.centerIn: parent
        width: parent.width - 48
        visible: page.screen.empty
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: page.t("storageEmpty")
        font: ZTheme.bodyMedium
        color: ZTheme.zc.subtleText
    }

    Flickable {
        objectName: "storageList"
        anchors.fill: parent
        visible: page.screen.loaded && !page.screen.empty
        contentHeight: groups.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: groups
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 16

            ZGroup {
                ZRow {
                    objectName: "storageTotal"
                    title: page.t("storageTotalLabel")
                    value: page.screen.totalText
                }
            }
            ZGroup {
                Repeater {
                    visible: false // its rows count in the group, not itself
                    model: page.screen.rows
                    ZRow {
                        required property string roomId
                        required property string roomTitle
                        required property string sizeText
                        objectName: "storageRow_" + roomId
                        title: roomTitle
                        subtitle: sizeText
                        plainSubtitle: true
                        value: page.t("storageClearButton")
                        tapAction: function() { page.screen.clear(roomId) }
                    }
                }
            }
            ZGroup {
                ZRow {
                    objectName: "storageClearAll"
                    title: page.t("storageClearAllButton")
                    danger: true
                    tapAction: function() { page.screen.clear("") }
                }
            }
        }
    }
}
