import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// One knocking row: a join that waits for the inviter's side, or that closed.
ItemDelegate {
    id: tile
    property string title
    property string note
    property bool closed: false
    // Tap and long press are wired by the list only where they apply.
    signal knockAgain()
    signal dismiss()

    width: ListView.view ? ListView.view.width : implicitWidth
    leftPadding: 16
    rightPadding: 16
    topPadding: 12
    bottomPadding: 12
    onClicked: tile.knockAgain()
    onPressAndHold: tile.dismiss()
    background: Rectangle {
        color: ZTheme.zc.text
        opacity: !tile.closed ? 0 : tile.down ? 0.10 : tile.hovered ? 0.04 : 0
    }
    contentItem: RowLayout {
        spacing: 16
        Rectangle {
            implicitWidth: 46
            implicitHeight: 46
            radius: 23
            color: ZTheme.zc.fill
            Layout.leftMargin: 1
            Layout.alignment: Qt.AlignVCenter
            RoomsIcon {
                id: icon
                objectName: tile.closed ? "knockRefreshIcon" : "knockBellIcon"
                anchors.centerIn: parent
                tint: ZTheme.zc.subtleText
                path: tile.closed ? icon.refresh : icon.bell
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            ZText {
                objectName: "knockTitle"
                text: tile.title
                font: ZTheme.labelLarge
                color: ZTheme.zc.text
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            ZText {
                objectName: "knockNote"
                text: tile.note
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }
    }
}
