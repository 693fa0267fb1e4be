import QtQuick
import QtQuick.Controls
import Zeltavo

// A caption directly above a ZGroup.
ZText {
    property bool danger: false

    leftPadding: 4
    bottomPadding: 8
    font: ZTheme.labelMedium
    lineHeight: ZTheme.labelMediumLineHeight
    lineHeightMode: Text.FixedHeight
    color: danger ? ZTheme.zc.danger : ZTheme.zc.subtleText
    wrapMode: Text.Wrap
}
