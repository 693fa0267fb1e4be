import QtQuick
import QtQuick.Controls
import Zeltavo

// While devices of the room wait for verification: one centred line, in the danger colour
// when a pinned key did not match. Nothing, at zero size, otherwise.
Item {
    id: banner
    objectName: "unverifiedBanner"
    property string textKey
    property bool danger: false
    property QtObject catalog: null

    visible: textKey !== ""
    implicitHeight: visible ? label.implicitHeight + 12 : 0

    Rectangle {
        anchors.fill: parent
        color: ZTheme.zc.fill
    }
    ZText {
        id: label
        objectName: "unverifiedBannerText"
        anchors.centerIn: parent
        width: parent.width - 32
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: banner.catalog && banner.textKey !== "" ? banner.catalog.text(banner.textKey, []) : ""
        font: ZTheme.bodySmall
        color: banner.danger ? ZTheme.zc.danger : ZTheme.zc.subtleText
    }
}
