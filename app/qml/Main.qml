import QtQuick
import QtQuick.Controls

// The home page until the screens arrive.
Page {
    id: root
    objectName: "homePage"

    Label {
        objectName: "productName"
        anchors.centerIn: parent
        text: "Zeltavo"
        font.pixelSize: 32
    }
}
