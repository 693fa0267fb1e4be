import QtQuick
import QtQuick.Controls
import Zeltavo

// The home while no session exists.
Page {
    objectName: "onboardingScreen"
    property RootController controller: null

    Label {
        objectName: "productName"
        anchors.centerIn: parent
        text: controller ? controller.title : "Zeltavo"
        font.pixelSize: 32
    }
}
