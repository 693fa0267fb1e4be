import QtQuick
import QtQuick.Controls
import Zeltavo

// The signed-out home until the onboarding screen takes its place.
Page {
    objectName: "signedOutHome"
    property RootController controller: null

    Label {
        objectName: "productName"
        anchors.centerIn: parent
        text: controller ? controller.title : "Zeltavo"
        font.pixelSize: 32
    }
}
