import QtQuick
import QtQuick.Controls
import Zeltavo

// In place of the composer once the membership has ended.
Rectangle {
    id: bar
    objectName: "sealedRoomBanner"
    property QtObject catalog: null

    implicitWidth: 360
    implicitHeight: sealedLabel.implicitHeight + 24
    color: ZTheme.zc.fill
    ZText {
        id: sealedLabel
        anchors.centerIn: parent
        width: parent.width - 32
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: bar.catalog ? bar.catalog.text("sealedRoomBanner", []) : ""
        font: ZTheme.bodyMedium
        color: ZTheme.zc.subtleText
    }
}
