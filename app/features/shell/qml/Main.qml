import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo // the module's C++ types; its QML files need no import

// The root view: the home the session chooses, the theme, and the navigator's requests (pages,
// sheets, snack bars) from code outside any screen.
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
        return controller ? controller.homePage : "OnboardingScreen.qml"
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
    Binding { target: root.navigator; property: "currentPage"; value: stack.currentItem; when: root.navigator !== null }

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

    // Every tooltip of the app is the one shared ToolTip popup. It goes at once when a page or a
    // sheet covers the view it belongs to: fading out, it would lie over what came and take the
    // taps meant for it. (Its item's hover ends only once the covered page is hidden.)
    function dismissToolTip() {
        const tip = root.ToolTip.toolTip
        if (!tip.visible)
            return
        const fade = tip.exit
        tip.exit = null
        tip.close()
        tip.exit = fade
    }

    // Each page and sheet compiled once: a push then only creates the page's objects.
    property var components: ({})
    function componentOf(name) {
        let component = components[name]
        if (!component) {
            component = Qt.createComponent(name + ".qml")
            components[name] = component
        }
        return component
    }

    Connections {
        target: root.navigator
        function onTopChanged() { root.dismissToolTip() }
        function onSnackRequested(text) {
            // Into the window's overlay, which holds every sheet and dialog: drawn above them.
            if (!root.snackBar)
                root.snackBar = snackBarComponent.createObject(root)
            if (root.Overlay.overlay)
                root.snackBar.parent = root.Overlay.overlay
            root.snackBar.show(text)
        }
        function onPageRequested(name, args) {
            const props = Object.assign({ "controller": root.controller }, args)
            stack.push(root.componentOf(name), props)
        }
        function onPopToFirstRequested() { stack.pop(null) }
        function onSheetRequested(token, name, args) {
            const component = root.componentOf(name)
            const sheet = component.status === Component.Ready ? component.createObject(root, args) : null
            if (!sheet) {
                root.navigator.sheetClosed(token, undefined)
                return
            }
            if ("controller" in sheet && !sheet.controller)
                sheet.controller = root.controller
            sheet.closed.connect(function() {
                // A sheet closed by the window going down: the root and the navigator are gone,
                // the navigator already answered it, and the sheet is going with the root.
                if (!root)
                    return
                root.openSheets = root.openSheets.filter(function(open) { return open !== sheet })
                if (root.navigator)
                    root.navigator.sheetClosed(token, sheet.result === undefined ? null : sheet.result)
                sheet.destroy()
            })
            root.openSheets = root.openSheets.concat([sheet])
            sheet.open()
        }
    }

    // The one file dialog of the window: every picker and save dialog of the app shows it. It is
    // made when a picker first asks, from its file: named here as a type, it and its folder model
    // would load at every start.
    QtObject {
        objectName: "appFileDialogHost"
        property QtObject dialog: null
        function run(request) {
            if (!dialog) {
                const component = root.componentOf("ZFileDialog")
                if (component.status !== Component.Ready)
                    return false
                dialog = component.createObject(root)
                dialog.catalog = Qt.binding(function() { return root.controller ? root.controller.l10n.catalog : null })
            }
            return dialog.run(request)
        }
    }

    // The sheets open now, and how far the highest of them reaches up from the bottom edge.
    property var openSheets: []
    readonly property real sheetsTop: {
        let top = 0
        for (const sheet of openSheets)
            top = Math.max(top, sheet.height * sheet.position)
        return top
    }

    // Above every sheet and dialog: shown, it moves into the overlay, where they live, and sits just
    // above the open sheet's top edge (over it only when the sheet leaves no room), so that it
    // covers none of the sheet's controls. Without a sheet, above what the current page keeps at
    // its bottom edge (`snackBarClearance`: the rooms list's new-chat button). Made at the first
    // message: most starts show none.
    property Item snackBar: null
    Component {
        id: snackBarComponent
        SnackBar {
            z: 1000
            // None once the window's overlay has gone.
            anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
            anchors.bottom: parent ? parent.bottom : undefined
            anchors.bottomMargin: root.sheetsTop > 0
                                  ? Math.max(24, Math.min(root.sheetsTop + 12, root.height - height - 24))
                                  : 24 + root.pageClearance
            // Gone, it leaves the overlay, which shows only while it holds something.
            onDismissed: parent = root
        }
    }
    readonly property real pageClearance: stack.currentItem && stack.currentItem.snackBarClearance !== undefined
                                          ? stack.currentItem.snackBarClearance : 0
}
