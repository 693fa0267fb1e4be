#pragma once

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zeltavo {

enum class FileDialogMode { OpenFile, OpenFiles, SaveFile };

struct FileDialogRequest {
    FileDialogMode mode = FileDialogMode::OpenFile;
    QStringList nameFilters;
    QUrl currentFolder; // the dialog's own choice when empty
    QUrl selectedFile;  // the name proposed for saving
};

// Shows the desktop's file dialog over the app's window, on a QML engine of its own so the app's
// QML is not involved. The local files chosen; none when the user cancelled or no dialog could
// be made.
QCoro::Task<std::optional<QStringList>> runFileDialog(FileDialogRequest request);

} // namespace zeltavo
