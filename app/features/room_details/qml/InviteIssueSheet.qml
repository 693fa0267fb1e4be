import QtQuick
import QtQuick.Controls
import Zeltavo

// Setting up a new invite link: how many people, how long, and (secret rooms) the quiz.
// `result` is {maxUses, quizIndex}, or {nudge, text} to visit the quiz screen first.
ZBottomSheet {
    id: sheet
    objectName: "inviteIssueSheet"
    property RootController controller: null
    property int memberCount: 0
    property bool quizAllowed: false
    // Coming back from the quiz screen: what was set before.
    property string text
    property int quizIndex: -1
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    bottomPadding: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    // The sheet's state; screenshots give one made on fixed data.
    property InviteIssueController issue: InviteIssueController { root: sheet.controller }
    Connections {
        target: sheet.issue
        function onFinished(chosen) {
            sheet.result = chosen
            sheet.close()
        }
        function onChanged() { if (field.text !== sheet.issue.text) field.text = sheet.issue.text }
    }
    onAboutToShow: {
        issue.setup(memberCount, quizAllowed, text, quizIndex)
        field.text = issue.text
    }
    onClosed: sheet.issue.releaseStep()

    ZSheetBody {
        Column {
            x: 24
            width: parent.width - 48
            bottomPadding: 16
            spacing: 12

            ZText {
                width: parent.width
                text: sheet.t("inviteLinkTitle")
                font: ZTheme.titleMedium
                color: ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            ZText {
                objectName: "issueCaption"
                width: parent.width
                text: sheet.issue.caption
                font: ZTheme.bodyMedium
                color: sheet.issue.canCreate ? ZTheme.zc.subtleText : ZTheme.zc.danger
                wrapMode: Text.Wrap
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 16
                InviteStepButton {
                    objectName: "stepMinus"
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "minus"
                    active: sheet.issue.canMinus
                    onStep: { field.focus = false; sheet.issue.step(-1) }
                    onHold: { field.focus = false; sheet.issue.holdStep(-1) }
                    onRelease: sheet.issue.releaseStep()
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    ZTextField {
                        id: field
                        objectName: "peopleField"
                        width: 88
                        horizontalAlignment: Text.AlignHCenter
                        // The number stays put while the steppers change it.
                        font: ZTheme.tabular(ZTheme.bodyLarge)
                        inputMethodHints: Qt.ImhDigitsOnly
                        validator: RegularExpressionValidator { regularExpression: /[0-9]{0,3}/ }
                        onTextEdited: {
                            sheet.issue.text = text
                            if (text !== sheet.issue.text) {
                                text = sheet.issue.text
                                cursorPosition = text.length
                            }
                        }
                    }
                    ZText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: sheet.t("peopleUnit")
                        font: ZTheme.bodyLarge
                        color: ZTheme.zc.text
                    }
                }
                InviteStepButton {
                    objectName: "stepPlus"
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "plus"
                    active: sheet.issue.canPlus
                    onStep: { field.focus = false; sheet.issue.step(1) }
                    onHold: { field.focus = false; sheet.issue.holdStep(1) }
                    onRelease: sheet.issue.releaseStep()
                }
            }

            MouseArea {
                objectName: "ttlLine"
                width: parent.width
                height: ttlFlow.implicitHeight + 8
                onClicked: sheet.issue.openTtl()
                Flow {
                    id: ttlFlow
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    ZText { text: sheet.issue.ttlLine; font: ZTheme.bodyMedium; color: ZTheme.zc.text }
                    ZText { text: sheet.t("changeAction"); font: ZTheme.bodyMedium; color: ZTheme.zc.accent }
                }
            }
            MouseArea {
                objectName: "quizLine"
                visible: sheet.issue.quizAllowed
                width: parent.width
                height: quizFlow.implicitHeight + 8
                onClicked: sheet.issue.quizLineTapped()
                Flow {
                    id: quizFlow
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    ZText {
                        objectName: "quizLineText"
                        width: Math.min(implicitWidth, parent.width)
                        text: sheet.issue.quizLine
                        font: ZTheme.bodyMedium
                        color: ZTheme.zc.text
                        wrapMode: Text.Wrap
                    }
                    ZText { text: sheet.issue.quizAction; font: ZTheme.bodyMedium; color: ZTheme.zc.accent }
                }
            }
            ZText {
                width: parent.width
                text: sheet.t("inviteSeatNote")
                font: ZTheme.labelMedium
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
            ZFilledButton {
                objectName: "createAndShareButton"
                width: parent.width
                enabled: sheet.issue.canCreate
                text: sheet.t("createAndShare")
                onClicked: sheet.issue.create()
            }
        }
    }
}
