import QtQuick
import QtQuick.Templates as T
import Zeltavo

// One row of the details page's members list with its slice of the members card (rounded only at
// the card's ends, a 1-px line above every row but the first): what a ZRow shows (avatar, title
// over subtitle, value, chevron), in far fewer items, since a long list makes many of them. What
// few rows show (value, press highlight) is made only where shown.
Item {
    id: cell

    required property int index
    required property string kind
    required property string title
    required property string subtitle
    required property string value
    required property string avatarName
    required property string avatarUrl
    required property bool ring
    required property bool chevron
    required property bool tappable
    required property bool removable
    property bool first: false
    property bool last: false
    // My own avatar reacts (its photo in the room) while I am a member.
    property bool ownAvatarActive: false
    // Whether there is a page stack to open others' photos on.
    property bool photosOpen: false

    signal tapped()
    signal longPressed()
    signal ownAvatarTapped()
    // Another's photo was tapped: the page opens it full-screen.
    signal photoTapped(string title, string photoUrl)

    readonly property bool end: first || last

    height: row.height + 1 + (last ? 1 : 0)
    clip: end

    // The card: rounded at the group's ends (the other side runs on beyond the clip); in the
    // middle a square one whose top edge is the line above the row and whose bottom edge lies on
    // the next row's line.
    Rectangle {
        id: card
        y: cell.first || !cell.end ? 0 : -radius
        width: parent.width
        height: cell.height + (cell.end ? (cell.first && cell.last ? 0 : radius) : 1)
        radius: cell.end ? ZTheme.cardRadius : 0
        color: ZTheme.zc.raised
        border.width: 1
        border.color: ZTheme.zc.line

        T.ItemDelegate {
            id: row
            objectName: "memberRow_" + cell.index
            readonly property bool interactive: cell.tappable || cell.removable
            readonly property bool roundTop: cell.first
            readonly property bool roundBottom: cell.last

            x: 1
            y: 1 - card.y
            width: cell.width - 2
            implicitHeight: Math.max(38, texts.height) + 28
            hoverEnabled: interactive
            focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus

            // The y of a part `h` high, centred in the row between its 14-px paddings.
            function centred(h: real): real { return 14 + Math.round((height - 28 - h) / 2) }

            onClicked: if (cell.tappable) cell.tapped()
            onPressAndHold: if (cell.removable) cell.longPressed()

            background: Loader {
                active: row.interactive && (row.down || row.hovered)
                sourceComponent: Rectangle {
                    opacity: row.down ? 0.10 : 0.04
                    // One layer, so this and the square half below show as one at this opacity.
                    layer.enabled: row.roundTop || row.roundBottom
                    radius: row.roundTop || row.roundBottom ? ZTheme.cardRadius - 1 : 0
                    color: ZTheme.zc.text
                    // Square again where the row meets its neighbour.
                    Rectangle {
                        visible: row.roundTop !== row.roundBottom
                        width: parent.width
                        height: parent.height / 2
                        y: row.roundTop ? parent.height / 2 : 0
                        color: ZTheme.zc.text
                    }
                }
            }

            // Others' photos open the viewer; my own avatar opens my photo in the room.
            ZAvatar {
                id: avatar
                readonly property bool mine: cell.kind === "me" && cell.ownAvatarActive
                readonly property string viewerUrl: mine || cell.kind === "waiting" || cell.kind === "entering"
                                                    ? "" : cell.avatarUrl
                objectName: mine ? "ownAvatar" : ""
                x: 16
                y: row.centred(38)
                size: 38
                name: cell.avatarName
                photoUrl: cell.avatarUrl
                ring: cell.ring
                TapHandler {
                    enabled: avatar.mine || (avatar.viewerUrl.length > 0 && cell.photosOpen)
                    onTapped: avatar.mine ? cell.ownAvatarTapped() : cell.photoTapped(cell.avatarName,
                                                                                      avatar.viewerUrl)
                }
            }

            // Title over subtitle, centred beside the avatar.
            Item {
                id: texts
                x: 66
                y: row.centred(height)
                width: (valueLoader.active ? valueLoader.x - 12 : chevronIcon.visible ? chevronIcon.x - 4
                                                                                       : row.width - 16) - x
                height: title.height + (subtitle.visible ? 2 + subtitle.height : 0)

                ZText {
                    id: title
                    objectName: "rowTitle"
                    width: parent.width
                    text: cell.title
                    font: ZTheme.bodyLarge
                    lineHeight: ZTheme.bodyLargeLineHeight
                    lineHeightMode: Text.FixedHeight
                    color: ZTheme.zc.text
                    wrapMode: Text.Wrap
                }
                ZText {
                    id: subtitle
                    objectName: "rowSubtitle"
                    visible: cell.subtitle.length > 0
                    y: title.height + 2
                    width: parent.width
                    text: cell.subtitle
                    font: ZTheme.labelMedium
                    lineHeight: ZTheme.labelMediumLineHeight
                    lineHeightMode: Text.FixedHeight
                    color: ZTheme.zc.subtleText
                    wrapMode: Text.Wrap
                }
            }

            // The trailing value, at most as wide as a ZRow lets it be; its right edge where the
            // chevron's gap begins.
            Loader {
                id: valueLoader
                readonly property real rightEdge: chevronIcon.visible ? chevronIcon.x - 4 : row.width - 16
                readonly property real maxWidth: Math.max(0, Math.min(row.width - 32,
                                                                      (row.width - 32 - 48 - (cell.chevron ? 24 : 0)) * 0.45))
                active: cell.value.length > 0
                x: rightEdge - width
                y: row.centred(height)
                sourceComponent: ZText {
                    objectName: "rowValue"
                    width: Math.ceil(Math.min(implicitWidth, valueLoader.maxWidth))
                    text: cell.value
                    font: ZTheme.bodySmall
                    lineHeight: ZTheme.bodySmallLineHeight
                    lineHeightMode: Text.FixedHeight
                    color: ZTheme.zc.subtleText
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            DetailIcon {
                id: chevronIcon
                objectName: "rowChevron"
                visible: cell.chevron
                x: row.width - 16 - width
                y: row.centred(height)
                width: 20
                height: 20
                opacity: 0.6
                icon: "chevronRight"
                tint: ZTheme.zc.subtleText
            }
        }
    }

    // The line above the last row, which its rounded card leaves out.
    Rectangle {
        visible: cell.last && !cell.first
        x: 1
        width: parent.width - 2
        height: 1
        color: ZTheme.zc.line
    }
}
