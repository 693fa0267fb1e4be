import QtQuick
import QtQuick.Controls
import Zeltavo

// The saved quizzes, the selected one ticked; `result` is the index tapped.
ZBottomSheet {
    id: sheet
    objectName: "inviteQuizPickSheet"
    property var questions: []
    property int selected: -1

    ZSheetBody {
        Column {
            width: parent.width
            bottomPadding: 8
            Repeater {
                model: sheet.questions
                ZRow {
                    required property int index
                    required property string modelData
                    objectName: "quizPick_" + index
                    width: parent.width
                    title: modelData
                    value: index === sheet.selected ? "\u2713" : ""
                    tapAction: function() {
                        sheet.result = index
                        sheet.close()
                    }
                }
            }
        }
    }
}
