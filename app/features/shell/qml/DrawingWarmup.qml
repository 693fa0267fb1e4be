import QtQuick

// One of each kind of drawing of the rooms list (an opaque plain fill, a rounded fill, text in
// each of its fonts), in the window's own colour: drawn once before the first screen loads, it
// has the software rasteriser make their shaders then rather than in that screen's first frame.
Item {
    id: warmup
    property color tint: "white"
    property var fonts: []

    Rectangle {
        width: 1
        height: 1
        color: warmup.tint
    }
    Rectangle {
        width: 4
        height: 4
        radius: 2
        color: warmup.tint
    }
    Repeater {
        model: warmup.fonts
        ZText {
            required property font modelData
            text: "Aa1"
            font: modelData
            color: warmup.tint
        }
    }
}
