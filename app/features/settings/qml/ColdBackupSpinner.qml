import QtQuick
import Zeltavo

// The progress ring of the chat-backup and profile sheets: 20 px, stroke 2.4.
Canvas {
    id: ring
    width: 20
    height: 20
    property color tint: ZTheme.zc.accent
    onTintChanged: requestPaint()
    onPaint: {
        const g = getContext("2d")
        g.reset()
        g.strokeStyle = tint
        g.lineWidth = 2.4
        g.lineCap = "round"
        g.beginPath()
        g.arc(10, 10, 8.8, 0, 1.5 * Math.PI)
        g.stroke()
    }
    RotationAnimation on rotation {
        objectName: "spinnerTurn"
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: ring.visible
    }
}
