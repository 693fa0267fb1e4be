import QtQuick
import Zeltavo

// A theme's look at a glance: its background with its accent in the middle, in the brightness
// now in effect, framed by the line colour of the theme in effect.
Rectangle {
    id: swatch
    // The storage text of the theme shown.
    property string themeId
    // Read again whenever the theme in effect changes (the brightness may have changed).
    readonly property int revision: ZTheme.dark ? 1 : 0

    implicitWidth: 34
    implicitHeight: 34
    radius: 11
    color: revision >= 0 ? ZTheme.paletteColor(themeId, "background") : "transparent"
    border.width: 1
    border.color: ZTheme.zc.line

    Rectangle {
        objectName: "swatchAccent"
        anchors.centerIn: parent
        width: 14
        height: 14
        radius: 7
        color: swatch.revision >= 0 ? ZTheme.paletteColor(swatch.themeId, "accent") : "transparent"
    }
}
