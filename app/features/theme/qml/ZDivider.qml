import QtQuick
import Zeltavo

// A 1-px line across its parent.
Rectangle {
    width: parent ? parent.width : 0
    implicitHeight: 1
    height: 1
    color: ZTheme.zc.line
}
