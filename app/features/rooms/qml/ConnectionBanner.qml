import QtQuick
import QtQuick.Controls
import Zeltavo

// While the realtime channel is known to be down: a strip saying messages wait; otherwise
// nothing, at zero size.
Item {
    id: banner
    objectName: "connectionBanner"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    // Shown for an explicit false of the connection only.
    property bool down: state.down

    ConnectionBannerController {
        id: state
        root: banner.controller
    }

    width: parent ? parent.width : implicitWidth
    visible: down
    implicitHeight: down && strip.item ? strip.item.implicitHeight : 0

    // Made only while shown: every start would otherwise lay out a text it never draws.
    Loader {
        id: strip
        anchors.fill: parent
        active: banner.down
        sourceComponent: Rectangle {
            implicitHeight: label.implicitHeight + 12
            color: ZTheme.zc.fill
            ZText {
                id: label
                objectName: "connectionBannerText"
                anchors.centerIn: parent
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: banner.catalog ? banner.catalog.text("connectingBanner") : ""
                font: ZTheme.labelMedium
                color: ZTheme.zc.subtleText
            }
        }
    }
}
