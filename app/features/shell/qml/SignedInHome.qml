import QtQuick
import QtQuick.Controls
import Zeltavo

// The signed-in home until the rooms list takes its place.
Page {
    objectName: "signedInHome"
    property RootController controller: null

    Label {
        objectName: "productName"
        anchors.centerIn: parent
        text: controller ? controller.title : "Zeltavo"
        font.pixelSize: 32
    }
}
