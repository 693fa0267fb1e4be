import QtQuick
import Zeltavo

// A small turning arc in the accent colour: work under way. `stroke` is the line's width, `inset`
// how far the line's middle lies inside the box.
//
//     ZSpinner { visible: busy }                      // 20 px
//     ZSpinner { stroke: 2.4; inset: 1.2; tint: ZTheme.zc.onAccent }
Canvas {
    id: spinner
    implicitWidth: 20
    implicitHeight: 20
    property color tint: ZTheme.zc.accent
    property real stroke: 2.5
    property real inset: 2
    // Screenshots hold it still.
    property bool spinning: visible
    onTintChanged: requestPaint()
    onStrokeChanged: requestPaint()
    onInsetChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = tint
        ctx.lineWidth = stroke
        ctx.lineCap = "round"
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, width / 2 - inset, 0, Math.PI * 1.5)
        ctx.stroke()
    }
    RotationAnimator on rotation {
        objectName: "spinnerTurn"
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.spinning
    }
}
