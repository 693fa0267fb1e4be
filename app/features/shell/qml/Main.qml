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

    // The user's theme and mode: ZTheme carries the colour tokens to every view, and the Material
    // style takes its roles from the same palette. "System" is resolved by the style itself.
    Item {
        id: systemMode
        Material.theme: Material.System
    }
    readonly property bool dark: !controller || controller.themeMode === 0
                                 ? systemMode.Material.theme === Material.Dark
                                 : controller.themeMode === 2
    Binding { target: ZTheme; property: "themeId"; value: root.controller ? root.controller.themeId : "quiet_teal" }
    Binding { target: ZTheme; property: "dark"; value: root.dark }

    Material.theme: ZTheme.dark ? Material.Dark : Material.Light
    Material.primary: ZTheme.zc.accent
    Material.accent: ZTheme.zc.accent
    Material.background: ZTheme.zc.background
    Material.foreground: ZTheme.zc.text

    function homeUrl() {
        return controller && controller.signedIn ? "SignedInHome.qml" : "SignedOutHome.qml"
    }
    // Switching the session replaces the home, and whatever was open above it.
    function showHome() {
        stack.replace(null, homeUrl(), { "controller": root.controller })
    }

    Rectangle {
        anchors.fill: parent
        color: ZTheme.zc.background
    }

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
    }

    Component.onCompleted: {
        ZTheme.animated = true // colours fade on a change of theme from now on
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

    ZDialog {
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
