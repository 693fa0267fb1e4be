import QtQuick
import QtQuick.Controls
import Zeltavo // the module's C++ types; its QML files need no import

// The home page until the screens arrive.
Page {
    id: root
    objectName: "homePage"

    RootController {
        id: controller
    }

    Label {
        objectName: "productName"
        anchors.centerIn: parent
        text: controller.title
        font.pixelSize: 32
    }
}
