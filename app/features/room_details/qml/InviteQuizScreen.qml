import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// The invite quizzes kept on this device: on or off, and the list.
Page {
    id: page
    objectName: "inviteQuizScreen"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    property InviteQuizController screen: InviteQuizController { root: page.controller }

    background: Rectangle { color: ZTheme.zc.background }
    header: ZAppBar {
        title: page.t("inviteQuizTitle")
        backVisible: page.StackView.view !== null && page.StackView.index > 0
        onBack: page.StackView.view.pop()
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 0

            ZText {
                width: parent.width
                leftPadding: 4
                bottomPadding: 16
                text: page.t("inviteQuizIntro")
                font: ZTheme.bodyMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            ZGroup {
                Item {
                    implicitHeight: 56
                    ZText {
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 32 - quizSwitch.width
                        text: page.t("inviteQuizToggle")
                        font: ZTheme.bodyLarge
                        color: ZTheme.zc.text
                        wrapMode: Text.Wrap
                    }
                    ZSwitch {
                        id: quizSwitch
                        objectName: "quizSwitch"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        checked: page.screen.enabled
                        // A toggle drops the binding: the switch follows the stored flag again.
                        onToggled: {
                            page.screen.toggle(checked)
                            checked = Qt.binding(function() { return page.screen.enabled })
                        }
                    }
                }
            }
            Item { width: 1; height: 20 }
            ZSectionHeader { width: parent.width; text: page.t("quizSectionHeader") }
            ZGroup {
                // The quizzes, then the row that adds one.
                Repeater {
                    visible: false // its rows count in the group, not itself
                    model: page.screen.questions.length + 1
                    ZRow {
                        required property int index
                        readonly property bool adds: index === page.screen.questions.length
                        objectName: adds ? "quizAddRow" : "quizRow_" + index
                        title: adds ? page.t("quizAdd") : page.screen.questions[index]
                        chevron: !adds
                        leading: adds ? addIcon : null
                        tapAction: function() { page.screen.editQuiz(adds ? -1 : index) }
                    }
                }
            }
            Component {
                id: addIcon
                DetailIcon { icon: "plus"; tint: ZTheme.zc.accent }
            }
            ZText {
                width: parent.width
                leftPadding: 4
                topPadding: 8
                text: page.t("quizLocalNote")
                font: ZTheme.labelMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
        }
    }
}
