import QtQuick
import QtQuick.Controls
import Zeltavo

// An avatar that opens the full-screen photo viewer when tapped; without a photo it is the
// avatar alone and does not react. The avatar is the wrap's own child and the viewer is made
// from its file when pushed: lists show many wraps, few of them ever tapped.
Item {
    id: wrap

    property string photoUrl
    property string title
    // The page stack the viewer is pushed on (a page passes its StackView.view).
    property StackView stackView: null

    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height

    TapHandler {
        enabled: wrap.photoUrl.length > 0 && wrap.stackView !== null
        onTapped: wrap.stackView.push(Qt.resolvedUrl("ZProfilePhotoViewer.qml"),
                                      { "title": wrap.title, "photoUrl": wrap.photoUrl })
    }
}
