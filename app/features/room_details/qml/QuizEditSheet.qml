import QtQuick
import QtQuick.Controls
import Zeltavo

// Creating, editing or deleting one invite quiz; `index` -1 creates.
ZBottomSheet {
    id: sheet
    objectName: "quizEditSheet"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    property int index: -1
    function t(key) { return catalog ? catalog.text(key, []) : "" }

    bottomPadding: (Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0) + 16

    // The sheet's state; screenshots give one made on fixed data.
    property QuizEditController edit: QuizEditController {
        root: sheet.controller
        index: sheet.index
    }
    function save() {
        if (sheet.edit.save(question.text, answer.text))
            sheet.close()
    }
    onAboutToShow: {
        question.text = sheet.edit.initialQuestion
        answer.text = sheet.edit.initialAnswer
    }
    onOpened: question.forceActiveFocus()

    Column {
        x: 24
        width: parent.width - 48
        spacing: 12
        ZText {
            width: parent.width
            text: sheet.t(sheet.edit.editing ? "quizEditTitle" : "quizCreateTitle")
            font: ZTheme.titleMedium
            color: ZTheme.zc.text
            wrapMode: Text.Wrap
        }
        ZTextField {
            id: question
            objectName: "quizQuestionField"
            width: parent.width
            placeholderText: sheet.t("quizQuestionHint")
            maxChars: 40
            onAccepted: answer.forceActiveFocus()
        }
        ZTextField {
            id: answer
            objectName: "quizAnswerField"
            width: parent.width
            placeholderText: sheet.t("quizAnswerHint")
            maxChars: 20
            onAccepted: sheet.save()
        }
        ZFilledButton {
            objectName: "quizSaveButton"
            width: parent.width
            text: sheet.t("save")
            onClicked: sheet.save()
        }
        ZTextButton {
            objectName: "quizDeleteButton"
            visible: sheet.edit.editing
            anchors.horizontalCenter: parent.horizontalCenter
            textColor: ZTheme.zc.danger
            text: sheet.t("quizDelete")
            onClicked: {
                sheet.edit.remove()
                sheet.close()
            }
        }
    }
}
