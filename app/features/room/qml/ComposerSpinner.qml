import QtQuick
import Zeltavo

// A small turning arc in the accent colour: work under way.
Canvas {
    id: spinner
    implicitWidth: 20
    implicitHeight: 20
    property color tint: ZTheme.zc.accent
    // Screenshots hold it still.
    property bool spinning: visible
    onTintChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = tint
        ctx.lineWidth = 2.5
        ctx.lineCap = "round"
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, width / 2 - 2, 0, Math.PI * 1.5)
        ctx.stroke()
    }
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.spinning
    }
}
