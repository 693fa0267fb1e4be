import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo // the module's C++ types; its QML files need no import

// The root view: the home the session chooses, the theme, and the navigator's requests (pages,
// sheets, confirmations, snack bars) from code outside any screen.
Item {
    id: root
    objectName: "appRoot"

    property RootController controller: null
    readonly property Navigator navigator: controller ? controller.navigator : null

    Material.theme: !controller ? Material.System
                    : controller.themeMode === 1 ? Material.Light
                    : controller.themeMode === 2 ? Material.Dark : Material.System

    function homeUrl() {
        return controller && controller.signedIn ? "SignedInHome.qml" : "SignedOutHome.qml"
    }
    // Switching the session replaces the home, and whatever was open above it.
    function showHome() {
        stack.replace(null, homeUrl(), { "controller": root.controller })
    }

    Rectangle {
        anchors.fill: parent
        color: root.Material.backgroundColor
    }

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
    }

    Component.onCompleted: {
        showHome()
        if (navigator)
            navigator.setReady(true)
    }
    Component.onDestruction: {
        if (navigator)
            navigator.setReady(false)
    }

    Connections {
        target: root.controller
        function onSessionChanged() { root.showHome() }
    }

    Connections {
        target: root.navigator
        function onSnackRequested(text) { snackBar.show(text) }
        function onPageRequested(name, args) { stack.push(name + ".qml", args) }
        function onSheetRequested(token, name, args) {
            const component = Qt.createComponent(name + ".qml")
            const sheet = component.status === Component.Ready ? component.createObject(root, args) : null
            if (!sheet) {
                root.navigator.sheetClosed(token, undefined)
                return
            }
            sheet.closed.connect(function() {
                root.navigator.sheetClosed(token, sheet.result === undefined ? null : sheet.result)
                sheet.destroy()
            })
            sheet.open()
        }
        function onConfirmRequested(token, title, body, confirmText, cancelText) {
            confirmDialog.token = token
            confirmDialog.title = title
            confirmDialog.body = body
            confirmDialog.confirmText = confirmText
            confirmDialog.cancelText = cancelText
            confirmDialog.open()
            if (!confirmDialog.visible) // no window to show it in: the answer is no
                root.navigator.sheetClosed(token, false)
        }
    }

    Dialog {
        id: confirmDialog
        objectName: "confirmDialog"
        property int token: 0
        property string body
        property string confirmText
        property string cancelText
        property bool confirmed: false
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        modal: true
        onAboutToShow: confirmed = false
        onClosed: root.navigator.sheetClosed(token, confirmed)

        Label {
            width: parent.width
            visible: text.length > 0
            text: confirmDialog.body
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "confirmCancel"
                text: confirmDialog.cancelText
                flat: true
                onClicked: confirmDialog.close()
            }
            Button {
                objectName: "confirmAccept"
                text: confirmDialog.confirmText
                flat: true
                onClicked: {
                    confirmDialog.confirmed = true
                    confirmDialog.close()
                }
            }
        }
    }

    SnackBar {
        id: snackBar
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
    }
}
