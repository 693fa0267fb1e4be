import QtQuick

// A bubble's background: a rounded rectangle whose four corners have their own radii, with an
// optional one-pixel outline.
Canvas {
    id: shape
    property color fillColor: "transparent"
    property color strokeColor: "transparent"
    property bool outlined: false
    property real topLeft: 18
    property real topRight: 18
    property real bottomLeft: 18
    property real bottomRight: 18

    onFillColorChanged: requestPaint()
    onStrokeColorChanged: requestPaint()
    onOutlinedChanged: requestPaint()
    onTopLeftChanged: requestPaint()
    onTopRightChanged: requestPaint()
    onBottomLeftChanged: requestPaint()
    onBottomRightChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const inset = outlined ? 0.5 : 0
        const x = inset, y = inset, w = width - 2 * inset, h = height - 2 * inset
        ctx.beginPath()
        ctx.moveTo(x + topLeft, y)
        ctx.lineTo(x + w - topRight, y)
        ctx.arcTo(x + w, y, x + w, y + topRight, topRight)
        ctx.lineTo(x + w, y + h - bottomRight)
        ctx.arcTo(x + w, y + h, x + w - bottomRight, y + h, bottomRight)
        ctx.lineTo(x + bottomLeft, y + h)
        ctx.arcTo(x, y + h, x, y + h - bottomLeft, bottomLeft)
        ctx.lineTo(x, y + topLeft)
        ctx.arcTo(x, y, x + topLeft, y, topLeft)
        ctx.closePath()
        ctx.fillStyle = fillColor
        ctx.fill()
        if (outlined) {
            ctx.lineWidth = 1
            ctx.strokeStyle = strokeColor
            ctx.stroke()
        }
    }
}
