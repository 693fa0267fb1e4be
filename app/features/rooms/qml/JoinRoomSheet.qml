import QtQuick
import QtQuick.Controls
import Zeltavo

// Joining with an invite code, link or whole invite message; opened with `prefill`.
ZBottomSheet {
    id: sheet
    objectName: "joinRoomSheet"
    property RootController controller: null
    property string prefill

    // Lifted above an on-screen keyboard while one shows.
    bottomPadding: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    JoinRoomController {
        id: join
        objectName: "joinRoomController"
        root: sheet.controller
        prefill: sheet.prefill
        onCloseRequested: sheet.close()
        onFocusAnswer: Qt.callLater(() => form.answerField.forceActiveFocus())
    }

    onOpened: {
        if (join.quizPresent)
            Qt.callLater(() => form.answerField.forceActiveFocus())
        else if (sheet.prefill.length === 0)
            form.codeField.forceActiveFocus()
    }

    ZSheetBody {
        JoinRoomForm {
            id: form
            catalog: sheet.controller ? sheet.controller.l10n.catalog : null
            codeText: join.codeText
            answerText: join.answerText
            quizPresent: join.quizPresent
            quizQuestion: join.quizQuestion
            busy: join.busy
            codeError: join.codeError
            answerError: join.answerError
            onCodeEdited: (text) => join.codeText = text
            onAnswerEdited: (text) => join.answerText = text
            onJoinRequested: join.join()
            onScanRequested: join.scanAndJoin()
        }
    }
}
