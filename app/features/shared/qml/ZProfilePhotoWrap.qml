import QtQuick
import QtQuick.Controls
import Zeltavo

// An avatar that opens the full-screen photo viewer when tapped; without a photo it is the
// avatar alone and does not react.
Item {
    id: wrap

    default property alias avatar: holder.data
    property string photoUrl
    property string title
    // The page stack the viewer is pushed on (a page passes its StackView.view).
    property StackView stackView: null

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
    }

    Component {
        id: viewer
        ZProfilePhotoViewer {}
    }

    TapHandler {
        enabled: wrap.photoUrl.length > 0 && wrap.stackView !== null
        onTapped: wrap.stackView.push(viewer, { "title": wrap.title, "photoUrl": wrap.photoUrl })
    }
}
