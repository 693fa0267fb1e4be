import QtQuick
import QtQuick.Controls
import Zeltavo

// The home while a session exists.
Page {
    objectName: "roomsScreen"
    property RootController controller: null

    Label {
        objectName: "productName"
        anchors.centerIn: parent
        text: controller ? controller.title : "Zeltavo"
        font.pixelSize: 32
    }
}
