import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// A plain list entry: optional leading icon in the subtle colour, title in body large, subtitle in body
// small. Settings-style rows use ZRow instead.
ItemDelegate {
    id: tile

    property string title
    property string subtitle
    property Component leading: null
    readonly property color iconColor: ZTheme.zc.subtleText

    width: parent ? parent.width : implicitWidth
    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8

    background: Rectangle {
        color: ZTheme.zc.text
        opacity: tile.down ? 0.10 : tile.hovered ? 0.04 : 0
    }

    contentItem: RowLayout {
        spacing: 16
        Loader {
            active: tile.leading !== null
            visible: active
            sourceComponent: tile.leading
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            ZText {
                text: tile.title
                font: ZTheme.bodyLarge
                color: ZTheme.zc.text
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            ZText {
                visible: tile.subtitle.length > 0
                text: tile.subtitle
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
