import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qt.labs.folderlistmodel
import Zeltavo

// The app's file dialog: one per window, declared by the root view, so it shares the app's engine,
// window and theme. `run` shows a request (a FileDialogSession of the file-dialog runner) and the
// dialog ends it with accept or cancel. A row opens its folder or chooses its file (several in a
// pick of several); a path typed into the field, relative to the folder shown or from "~", is
// opened or chosen with Enter or the accept button.
Popup {
    id: dialog
    objectName: "appFileDialog"

    property QtObject catalog: null
    property QtObject session: null
    property url folder
    // Local paths of the files chosen by their rows.
    property var chosen: []
    // The field shows the rows' choice, not something the user typed.
    property bool fieldFromRows: false
    // Saving: the name the file gets in whichever folder is opened.
    property string saveName

    function t(key) { return catalog ? catalog.text(key, []) : "" }

    function run(request) {
        if (session || !request)
            return false
        session = request
        folder = request.folder
        chosen = []
        saveName = request.fileName
        pathField.text = request.fileName
        fieldFromRows = false
        pathField.error = false
        open()
        return true
    }
    function finish(paths) {
        const ending = session
        session = null
        close()
        if (!ending)
            return
        if (paths === null)
            ending.cancel()
        else
            ending.accept(paths)
    }
    function goTo(url) {
        folder = url
        chosen = []
        pathField.text = session && session.saving ? saveName : ""
        fieldFromRows = false
        pathField.error = false
    }
    readonly property url parentFolder: session ? session.parentOf(folder) : ""
    function goUp() {
        if (parentFolder.toString().length > 0)
            goTo(parentFolder)
    }
    function tapRow(path, url, isDir) {
        if (isDir) {
            goTo(url)
            return
        }
        const name = path.substring(path.lastIndexOf("/") + 1)
        if (session && session.several) {
            const at = chosen.indexOf(path)
            const next = chosen.slice()
            if (at >= 0)
                next.splice(at, 1)
            else
                next.push(path)
            chosen = next
        } else {
            chosen = [path]
            if (session && session.saving)
                saveName = name
        }
        pathField.text = chosen.map(p => p.substring(p.lastIndexOf("/") + 1)).join(", ")
        fieldFromRows = true
        pathField.error = false
    }
    function acceptNow() {
        if (!session)
            return
        if (fieldFromRows && chosen.length > 0) {
            finish(chosen)
            return
        }
        const found = session.resolve(pathField.text, folder)
        if (found.kind === "folder")
            goTo(found.url)
        else if (found.kind === "file")
            finish([found.path])
        else
            pathField.error = true
    }

    // Above every sheet: a sheet's picker opens the dialog over it.
    z: 1000
    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    onClosed: finish(null)
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, ZTheme.dark ? 0.6 : 0.5) }
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 32, 560) : 360
    height: parent ? Math.min(parent.height - 64, 640) : 560
    padding: 0
    // Popups live in the window's overlay: the theme is set here, not inherited from a screen.
    Material.theme: ZTheme.dark ? Material.Dark : Material.Light
    Material.primary: ZTheme.zc.accent
    Material.accent: ZTheme.zc.accent
    Material.foreground: ZTheme.zc.text
    Material.background: ZTheme.zc.raised

    background: Rectangle {
        radius: ZTheme.sheetRadius
        color: ZTheme.zc.raised
    }

    // The folder's listing exists only while a request is shown: no folder is read or watched
    // otherwise.
    Instantiator {
        id: listing
        active: dialog.session !== null || dialog.visible
        delegate: FolderListModel {
            folder: dialog.folder
            nameFilters: dialog.session ? dialog.session.nameFilters : []
            showDirsFirst: true
            showDotAndDotDot: false
            showHidden: false
            sortCaseSensitive: false
            caseSensitive: false
        }
    }

    // The toolkit's own word for the accept button of an open dialog.
    DialogButtonBox {
        id: wording
        visible: false
        standardButtons: Dialog.Open
    }

    contentItem: Item {
        Row {
            id: header
            x: 8
            y: 12
            width: parent.width - 16
            height: 48
            spacing: 4

            ToolButton {
                id: upButton
                objectName: "fileDialogUp"
                width: 48
                height: 48
                enabled: dialog.parentFolder.toString().length > 0
                onClicked: dialog.goUp()
                contentItem: ComposerIcon {
                    icon: "arrowUp"
                    tint: ZTheme.zc.text
                    opacity: upButton.enabled ? 1 : 0.38
                }
            }
            ZText {
                objectName: "fileDialogFolder"
                width: header.width - upButton.width - header.spacing
                height: 48
                verticalAlignment: Text.AlignVCenter
                text: dialog.folder.toString().length > 0 ? decodeURIComponent(dialog.folder.toString().replace(/^file:\/\//, "")) : ""
                textFormat: Text.PlainText
                font: ZTheme.titleMedium
                color: ZTheme.zc.text
                elide: Text.ElideLeft
            }
        }
        Rectangle {
            anchors.top: header.bottom
            anchors.topMargin: 4
            width: parent.width
            height: 1
            color: ZTheme.zc.line
        }

        ListView {
            id: list
            objectName: "fileDialogList"
            anchors.top: header.bottom
            anchors.topMargin: 5
            anchors.bottom: footer.top
            width: parent.width
            clip: true
            model: listing.object
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: row
                required property string fileName
                required property url fileUrl
                required property string filePath
                required property bool fileIsDir
                required property real fileSize
                readonly property bool picked: dialog.chosen.indexOf(filePath) >= 0

                objectName: "fileRow_" + fileName
                width: ListView.view.width
                height: 52
                leftPadding: 16
                rightPadding: 16
                onClicked: dialog.tapRow(filePath, fileUrl, fileIsDir)
                onDoubleClicked: {
                    if (!fileIsDir && dialog.session && !dialog.session.saving)
                        dialog.finish([filePath])
                }

                background: Rectangle {
                    color: row.picked ? Qt.rgba(ZTheme.zc.accent.r, ZTheme.zc.accent.g, ZTheme.zc.accent.b, 0.16)
                                      : row.down ? ZTheme.zc.fill
                                      : row.hovered ? Qt.rgba(ZTheme.zc.fill.r, ZTheme.zc.fill.g, ZTheme.zc.fill.b, 0.6)
                                      : "transparent"
                }
                contentItem: Item {
                    ComposerIcon {
                        id: kindIcon
                        anchors.verticalCenter: parent.verticalCenter
                        icon: row.fileIsDir ? "folder" : "document"
                        tint: row.fileIsDir || row.picked ? ZTheme.zc.accent : ZTheme.zc.subtleText
                    }
                    ZText {
                        id: sizeLabel
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !row.fileIsDir
                        text: visible && dialog.session ? dialog.session.sizeText(row.fileSize) : ""
                        font: ZTheme.labelSmall
                        color: ZTheme.zc.subtleText
                    }
                    ZText {
                        anchors.left: kindIcon.right
                        anchors.leftMargin: 16
                        anchors.right: sizeLabel.visible ? sizeLabel.left : parent.right
                        anchors.rightMargin: sizeLabel.visible ? 12 : 0
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.fileName
                        textFormat: Text.PlainText
                        font: ZTheme.bodyLarge
                        color: ZTheme.zc.text
                        elide: Text.ElideMiddle
                    }
                }
            }
        }

        Column {
            id: footer
            anchors.bottom: parent.bottom
            width: parent.width
            topPadding: 12
            bottomPadding: 12
            spacing: 8

            Rectangle {
                width: parent.width
                height: 1
                color: ZTheme.zc.line
            }
            ZTextField {
                id: pathField
                objectName: "fileDialogPath"
                x: 16
                width: parent.width - 32
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                onTextEdited: {
                    dialog.fieldFromRows = false
                    error = false
                }
                onAccepted: dialog.acceptNow()
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                spacing: 8

                ZTextButton {
                    objectName: "fileDialogCancel"
                    text: dialog.t("cancel")
                    textColor: ZTheme.zc.subtleText
                    onClicked: dialog.finish(null)
                }
                ZTextButton {
                    objectName: "fileDialogAccept"
                    text: dialog.session && dialog.session.saving ? dialog.t("save")
                          : (wording.standardButton(Dialog.Open) ? wording.standardButton(Dialog.Open).text : "")
                    onClicked: dialog.acceptNow()
                }
            }
        }
    }

    onOpened: pathField.forceActiveFocus()
}
