import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// A page's header: flat, on the background colour, title on the left after an optional back
// button. Use as `header: ZAppBar { title: ...; backVisible: true; onBack: ... }`.
ToolBar {
    id: bar

    property string title
    property bool backVisible: false
    property color foreground: ZTheme.zc.text
    property color barColor: ZTheme.zc.background
    default property alias actions: actionRow.data
    signal back()

    implicitHeight: 56
    leftPadding: backVisible ? 4 : 16
    rightPadding: 8

    background: Rectangle { color: bar.barColor }

    contentItem: RowLayout {
        spacing: 4

        // Made only on the pages that show it.
        Loader {
            active: bar.backVisible
            visible: active
            sourceComponent: ToolButton {
                objectName: "appBarBack"
                implicitWidth: 48
                implicitHeight: 48
                onClicked: bar.back()
                contentItem: PathIcon {
                    tint: bar.foreground
                    path: "M20 11 H7.83 L13.42 5.41 L12 4 L4 12 L12 20 L13.41 18.59 L7.83 13 H20 Z"
                }
                background: Rectangle {
                    radius: width / 2
                    color: bar.foreground
                    opacity: parent.down ? 0.12 : parent.hovered ? 0.06 : 0
                }
            }
        }
        ZText {
            objectName: "appBarTitle"
            text: bar.title
            font: ZTheme.titleMedium
            color: bar.foreground
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        Row {
            id: actionRow
            spacing: 4
        }
    }
}
