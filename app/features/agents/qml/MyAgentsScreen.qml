import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zeltavo

// Agents bound to the account: a bind code from the agent's terminal binds one more, a tap on a
// listed agent unbinds it.
Page {
    id: page
    objectName: "myAgentsScreen"
    property RootController controller: null
    // The code of a bind link, resolved without a tap.
    property string initialBindCode
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The screen's state; screenshots give one made on fixed data.
    property MyAgentsController screen: MyAgentsController {
        objectName: "myAgentsController"
        root: page.controller
    }

    Component.onCompleted: screen.takeInitialCode(initialBindCode)

    background: Rectangle { color: ZTheme.zc.background }
    header: ZAppBar {
        title: page.t("myAgentsTitle")
        backVisible: page.StackView.view !== null && page.StackView.index > 0
        onBack: page.StackView.view.pop()
    }

    ListView {
        id: list
        objectName: "agentList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.screen.bindings

        header: Column {
            width: list.width
            topPadding: 8
            bottomPadding: 8

            Row {
                x: 16
                width: parent.width - 32
                spacing: 8
                ZTextField {
                    id: codeField
                    objectName: "bindCodeField"
                    width: parent.width - bindButton.width - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    placeholderText: page.t("bindCodeHint")
                    text: page.screen.codeText
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    EnterKey.type: Qt.EnterKeyDone
                    onTextEdited: page.screen.codeText = text
                    onAccepted: page.screen.resolve()
                    Connections {
                        target: page.screen
                        function onCodeTextChanged() {
                            if (codeField.text !== page.screen.codeText)
                                codeField.text = page.screen.codeText
                        }
                    }
                }
                ZFilledButton {
                    id: bindButton
                    objectName: "bindButton"
                    implicitHeight: 52
                    topInset: 0 // as tall as the field beside it
                    bottomInset: 0
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: !page.screen.busy
                    text: page.t("bindButton")
                    contentItem: Item {
                        implicitWidth: bindLabel.implicitWidth
                        ZText {
                            id: bindLabel
                            anchors.centerIn: parent
                            visible: !page.screen.busy
                            text: bindButton.text
                            font: ZTheme.asWritten(bindButton.font)
                            color: bindButton.textColor
                        }
                        BusyIndicator {
                            objectName: "bindSpinner"
                            anchors.centerIn: parent
                            width: 24
                            height: 24
                            padding: 0
                            running: visible
                            visible: page.screen.busy
                            Material.accent: ZTheme.zc.onAccent
                        }
                    }
                    onClicked: page.screen.resolve()
                }
            }
            ZText {
                objectName: "myAgentsEmpty"
                x: 16
                width: parent.width - 32
                topPadding: 24
                visible: page.screen.showEmpty
                text: page.t("myAgentsEmpty")
                font: ZTheme.bodyMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
        }

        delegate: ZRow {
            objectName: "agentRow"
            required property string bindingId
            required property string nickname
            width: ListView.view.width
            title: nickname
            subtitle: page.t("bindRevoke")
            leading: Component { ZAvatar { name: nickname; size: 34 } }
            tapAction: () => page.screen.revoke(bindingId)
        }
    }
}
