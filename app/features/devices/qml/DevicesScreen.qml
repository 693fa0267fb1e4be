import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// The devices that can open the account's conversations; a tap on any but this one unlinks it
// after a confirmation.
Page {
    id: page
    objectName: "devicesScreen"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The screen's state; screenshots give one made on fixed data.
    property DevicesController screen: DevicesController {
        objectName: "devicesController"
        root: page.controller
    }

    background: Rectangle { color: ZTheme.zc.background }
    header: ZAppBar {
        title: page.t("myDevicesTitle")
        backVisible: page.StackView.view !== null && page.StackView.index > 0
        onBack: page.StackView.view.pop()
    }

    ZText {
        objectName: "devicesError"
        x: 16
        y: 24
        width: parent.width - 32
        visible: page.screen.errorKey.length > 0
        text: visible ? page.t(page.screen.errorKey) : ""
        font: ZTheme.bodyMedium
        color: ZTheme.zc.subtleText
        wrapMode: Text.Wrap
    }

    BusyIndicator {
        objectName: "devicesSpinner"
        anchors.centerIn: parent
        running: visible
        visible: page.screen.errorKey.length === 0 && !page.screen.loaded
        Material.accent: ZTheme.zc.accent
    }

    Flickable {
        objectName: "devicesList"
        anchors.fill: parent
        visible: page.screen.errorKey.length === 0 && page.screen.loaded
        contentHeight: listColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: listColumn
            x: 16
            width: parent.width - 32
            topPadding: 16
            bottomPadding: 16
            spacing: 8

            ZGroup {
                Repeater {
                    model: page.screen.devices
                    delegate: ZRow {
                        required property string deviceId
                        required property string deviceTitle
                        required property string lastSeen
                        required property bool current
                        objectName: current ? "deviceRowCurrent" : "deviceRow_" + deviceId
                        title: deviceTitle
                        plainSubtitle: true
                        subtitle: lastSeen
                        chevron: !current
                        leading: Component { DevicesPhoneIcon {} }
                        tapAction: current ? null : () => page.screen.unlink(deviceId)
                    }
                }
            }
            ZText {
                objectName: "unknownDeviceHint"
                x: 4
                width: parent.width - 8
                text: page.t("unknownDeviceHint")
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
        }
    }
}
