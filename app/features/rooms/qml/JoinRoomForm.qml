import QtQuick
import QtQuick.Controls
import Zeltavo

// The join sheet's content: the code field with its scan button, the quiz box and answer while
// the text carries a quiz, and the join button. Texts are catalog keys read through `catalog`.
Column {
    id: form
    property QtObject catalog: null
    property string codeText
    property string answerText
    property bool quizPresent: false
    property string quizQuestion
    property bool busy: false
    property string codeError // catalog key; empty: none
    property string answerError
    readonly property alias codeField: code
    readonly property alias answerField: answer
    signal codeEdited(string text)
    signal answerEdited(string text)
    signal joinRequested()
    signal scanRequested()

    function t(key) { return catalog && key.length > 0 ? catalog.text(key) : "" }

    x: 24
    width: parent ? parent.width - 48 : implicitWidth
    bottomPadding: 16
    spacing: 8

    ZText {
        objectName: "joinTitle"
        width: parent.width
        wrapMode: Text.Wrap
        text: form.t("joinWithCodeTitle")
        font: ZTheme.titleMedium
        color: ZTheme.zc.text
    }
    ZText {
        width: parent.width
        wrapMode: Text.Wrap
        text: form.t("joinPasteHint")
        font: ZTheme.bodySmall
        color: ZTheme.zc.subtleText
    }
    Item { width: 1; height: 4 }
    Item {
        width: parent.width
        height: code.height
        ZTextField {
            id: code
            objectName: "inviteCodeField"
            width: parent.width
            rightPadding: 56
            text: form.codeText
            placeholderText: form.t("inviteCodeHint")
            error: form.codeError.length > 0
            onTextEdited: form.codeEdited(text)
            onAccepted: form.joinRequested()
        }
        ToolButton {
            objectName: "scanQrButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: code.verticalCenter
            implicitWidth: 44
            implicitHeight: 44
            enabled: !form.busy
            ToolTip.visible: hovered
            ToolTip.text: form.t("qrScanTitle")
            onClicked: form.scanRequested()
            contentItem: RoomsIcon {
                id: qrIcon
                path: qrIcon.qr
                tint: ZTheme.zc.subtleText
                opacity: parent.enabled ? 1 : 0.38
            }
            background: Rectangle {
                radius: width / 2
                color: ZTheme.zc.text
                opacity: parent.down ? 0.12 : parent.hovered ? 0.06 : 0
            }
        }
    }
    ZText {
        objectName: "codeErrorText"
        visible: form.codeError.length > 0
        width: parent.width
        leftPadding: 16
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        text: form.t(form.codeError)
        font: ZTheme.labelMedium
        color: ZTheme.zc.danger
    }
    Column {
        objectName: "quizBox"
        visible: form.quizPresent
        width: parent.width
        spacing: 8
        topPadding: 8
        ZText {
            width: parent.width
            wrapMode: Text.Wrap
            text: form.t("quizAnswerRequired")
            font: ZTheme.labelLarge
            color: ZTheme.zc.text
        }
        Rectangle {
            width: parent.width
            height: question.implicitHeight + 24
            radius: ZTheme.fieldRadius
            color: ZTheme.zc.background
            border.width: 1
            border.color: ZTheme.zc.line
            ZText {
                id: question
                objectName: "quizQuestion"
                x: 12
                y: 12
                width: parent.width - 24
                wrapMode: Text.Wrap
                text: form.quizQuestion
                font: ZTheme.bodyMedium
                color: ZTheme.zc.text
            }
        }
        ZTextField {
            id: answer
            objectName: "quizAnswerField"
            width: parent.width
            text: form.answerText
            placeholderText: form.t("quizAnswerHint")
            error: form.answerError.length > 0
            onTextEdited: form.answerEdited(text)
            onAccepted: form.joinRequested()
        }
        ZText {
            objectName: "answerErrorText"
            visible: form.answerError.length > 0
            width: parent.width
            leftPadding: 16
            wrapMode: Text.Wrap
            text: form.t(form.answerError)
            font: ZTheme.labelMedium
            color: ZTheme.zc.danger
        }
    }
    Item { width: 1; height: 8 }
    ZFilledButton {
        objectName: "joinButton"
        width: parent.width
        enabled: !form.busy
        text: form.busy ? "" : form.t("joinButton")
        onClicked: form.joinRequested()
        BusyIndicator {
            objectName: "joinSpinner"
            anchors.centerIn: parent
            visible: form.busy
            running: visible
            implicitWidth: 24
            implicitHeight: 24
        }
    }
}
