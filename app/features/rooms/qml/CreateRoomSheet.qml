import QtQuick
import QtQuick.Controls
import Zeltavo

// Naming a new room and choosing its mode; `result` is {aiFriendly, name}, undefined when
// dismissed.
ZBottomSheet {
    id: sheet
    objectName: "createRoomSheet"
    property RootController controller: null
    property bool secretAllowed: false

    bottomPadding: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    CreateRoomController {
        id: create
        root: sheet.controller
        secretAllowed: sheet.secretAllowed
    }

    function submit() {
        const chosen = create.resultFor(form.nameField.text)
        if (chosen === undefined)
            return
        sheet.result = chosen
        sheet.close()
    }

    onOpened: form.nameField.forceActiveFocus()

    ZSheetBody {
        CreateRoomForm {
            id: form
            catalog: sheet.controller ? sheet.controller.l10n.catalog : null
            secret: create.secret
            onModeInfoRequested: create.showModeInfo()
            onSubmitRequested: sheet.submit()
        }
    }
}
