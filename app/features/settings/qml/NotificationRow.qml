import QtQuick
import Zeltavo

// The notification permission's row: asks for it while undecided, otherwise leads to the
// system's settings. The controller reads the status again each time the app comes back.
ZRow {
    id: row
    objectName: "notificationRow"
    property SettingsController settings: null
    property QtObject catalog: null

    title: catalog ? catalog.text("pushPermTitle") : ""
    subtitle: settings ? settings.pushSubtitle : ""
    value: settings ? settings.pushValue : ""
    chevron: true
    tapAction: function() { if (row.settings) row.settings.notificationTapped() }
}
